#pragma once
// Keyed 64-bit content hashes of regular files.
#include <cstdint>
#include <filesystem>
#include <string>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel::poll::data {

// Makes hashers that all use one key, drawn at random when the factory is made: hashes from
// one factory compare with each other and with nothing else.
class ContentHasherFactory {
 public:
  // A factory with a freshly drawn random key.
  static ContentHasherFactory with_random_key();
  // A factory with a chosen key, for reproducible results.
  explicit ContentHasherFactory(std::uint64_t key) : key_(key) {}

  std::uint64_t key() const noexcept { return key_; }

 private:
  std::uint64_t key_;
};

// Bytes read per call while hashing a file.
inline constexpr std::size_t kContentHashChunkSize = 512;

// The keyed hash of the file's bytes, read in chunks of kContentHashChunkSize. A read interrupted
// by a signal is retried; opening the file or any other read failure is the error.
varnel_util::Expected<std::uint64_t, varnel_util::IoError> get_content_hash(
    const ContentHasherFactory& factory, const std::filesystem::path& path);

// get_content_hash of the file `name` relative to the open directory `dir_fd` (or to the working
// directory with AT_FDCWD), so a scan that holds the directory open looks up no full path.
varnel_util::Expected<std::uint64_t, varnel_util::IoError> get_content_hash_at(
    const ContentHasherFactory& factory, int dir_fd, const char* name);

// The keyed hash of bytes already in memory; equal to get_content_hash of a file holding them.
std::uint64_t hash_bytes(const ContentHasherFactory& factory, const void* bytes, std::size_t size);

// ContentHasherFactory { .. } (the key is not shown)
void render_debug(std::string& out, const ContentHasherFactory& factory);

}  // namespace ostrel::poll::data

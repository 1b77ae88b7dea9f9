/*
 * Computes 64-bit XXH3 hashes seeded with a factory's key, either of a file's bytes or of a buffer
 * in memory. The path version forwards to the directory-relative one, which opens the file,
 * prepares a state through start_hash, feeds it chunk by chunk and returns the digest. A failure
 * to open, read or set up the state comes back as an IoError instead of a hash.
 */
#include "poll/data/content_hash.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <memory>
#include <random>

#include "varnel_util/unique_fd.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel::poll::data {

using varnel_util::UniqueFd;

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

namespace {

struct HashStateDeleter {
  void operator()(XXH3_state_t* state) const noexcept { XXH3_freeState(state); }
};
using HashState = std::unique_ptr<XXH3_state_t, HashStateDeleter>;

Expected<HashState, IoError> start_hash(const ContentHasherFactory& factory) {
  // Creation yields null when allocation fails, so the pointer is tested before the reset; the
  // reset must precede the first update, since it puts the seed in place.
  HashState state(XXH3_createState());
  if (!state || XXH3_64bits_reset_withSeed(state.get(), factory.key()) != XXH_OK) {
    return unexpected(IoError::custom(varnel_util::IoErrorKind::Other,
                                      "cannot set up the content hash state"));
  }
  return state;
}

}  // namespace

ContentHasherFactory ContentHasherFactory::with_random_key() {
  std::random_device device;
  // random_device yields 32 bits per call; two calls fill the 64-bit key.
  std::uint64_t key = (std::uint64_t{device()} << 32) | device();
  return ContentHasherFactory(key);
}

Expected<std::uint64_t, IoError> get_content_hash(const ContentHasherFactory& factory,
                                                  const std::filesystem::path& path) {
  return get_content_hash_at(factory, AT_FDCWD, path.c_str());
}

Expected<std::uint64_t, IoError> get_content_hash_at(const ContentHasherFactory& factory,
                                                     int dir_fd, const char* name) {
  UniqueFd file(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return unexpected(IoError::last_os_error());
  auto state = start_hash(factory);
  if (!state) return unexpected(std::move(state).error());

  char chunk[kContentHashChunkSize];
  for (;;) {
    // A short read does not alter the result, because the digest depends on the bytes and not on
    // where the chunks split: 1200 bytes may arrive as 512, 512 and 176, then 0 ends the loop.
    ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      // A signal landing during the read is not a failure of the file.
      if (errno == EINTR) continue;
      return unexpected(IoError::last_os_error());
    }
    XXH3_64bits_update(state->get(), chunk, static_cast<std::size_t>(got));
  }
  return XXH3_64bits_digest(state->get());
}

std::uint64_t hash_bytes(const ContentHasherFactory& factory, const void* bytes, std::size_t size) {
  // XXH3 gives the same value in one shot as in streaming when the seed is the same.
  return XXH3_64bits_withSeed(bytes, size, factory.key());
}

void render_debug(std::string& out, const ContentHasherFactory&) {
  // The key stays out of logs: it is what makes the hashes of this watcher unguessable.
  varnel_text::RecordWriter(out, "ContentHasherFactory").finish_non_exhaustive();
}

}  // namespace ostrel::poll::data

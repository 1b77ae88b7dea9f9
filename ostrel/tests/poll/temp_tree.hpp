#pragma once
// A temporary directory tree for tests, removed with everything in it at the end.
#include <cstdint>
#include <filesystem>
#include <string>

#include "varnel_testing/temp_dir.hpp"

namespace ostrel::poll::test {

class TempTree {
 public:
  const std::filesystem::path& root() const noexcept { return dir_.path(); }

  // Each takes a path relative to the root and returns the full path.
  std::filesystem::path write_file(const std::filesystem::path& relative, const std::string& bytes);
  std::filesystem::path make_dir(const std::filesystem::path& relative);
  std::filesystem::path symlink(const std::filesystem::path& relative,
                                const std::filesystem::path& target);
  void remove(const std::filesystem::path& relative);

  // Sets the modification time of a path (not following a final symbolic link) to whole
  // seconds since the epoch, so tests move time without sleeping.
  void set_mtime(const std::filesystem::path& relative, std::int64_t seconds);
  // Sets the modification time of every path of the tree, the root included.
  void set_all_mtimes(std::int64_t seconds);

 private:
  varnel_testing::TempDir dir_{"ostrel-poll"};
};

}  // namespace ostrel::poll::test

/*
 * Helpers that act on the disk below one temporary root. A failed write or time change throws, so
 * the test stops there instead of going on with a half-made tree.
 */
#include "temp_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace ostrel::poll::test {

namespace fs = std::filesystem;

fs::path TempTree::write_file(const fs::path& relative, const std::string& bytes) {
  fs::path path = root() / relative;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushing here brings out buffered write errors that the stream's destructor would swallow. A
  // failed open, such as a missing parent directory, is caught here too.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  return path;
}

fs::path TempTree::make_dir(const fs::path& relative) { return dir_.mkdir(relative); }

fs::path TempTree::symlink(const fs::path& relative, const fs::path& target) {
  return dir_.symlink(target, relative);
}

void TempTree::remove(const fs::path& relative) { fs::remove_all(root() / relative); }

void TempTree::set_mtime(const fs::path& relative, std::int64_t seconds) {
  fs::path path = relative.empty() ? root() : root() / relative;
  // Access time untouched; modification time set to the exact second.
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::system_error(errno, std::generic_category(), "utimensat " + path.string());
  }
}

void TempTree::set_all_mtimes(std::int64_t seconds) {
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    set_mtime(fs::relative(entry.path(), root()), seconds);
  }
  // The iterator visits what lies below the root but not the root itself; an empty path makes
  // set_mtime act on the root.
  set_mtime({}, seconds);
}

}  // namespace ostrel::poll::test

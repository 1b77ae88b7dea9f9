#pragma once
// A temporary directory for tests, removed with everything in it when the test ends.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace varnel_testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "varnel-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + ".XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    // Canonical, so that the paths the watchers and the program report compare equal to ours.
    root_ = std::filesystem::canonical(pattern);
    // Other users must be able to enter it (tests that drop privileges).
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may leave a directory without permissions behind; removal needs them back.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ignored);
         !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        ::chmod(it->path().c_str(), 0755);
      }
    }
    ::chmod(root_.c_str(), 0755);
    std::filesystem::remove_all(root_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return root_ / relative;
  }

  // Creates the directory and its parents; returns its path.
  std::filesystem::path mkdir(const std::filesystem::path& relative) const {
    std::filesystem::create_directories(root_ / relative);
    return root_ / relative;
  }
  // Creates or replaces a file with the given text; returns its path.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view text = "") const {
    const std::filesystem::path path = root_ / relative;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
    return path;
  }
  // Creates the symbolic link `relative` (under the root) pointing to `target`, in the order of
  // ln -s and std::filesystem::create_symlink; returns the link's path.
  std::filesystem::path symlink(const std::filesystem::path& target,
                                const std::filesystem::path& relative) const {
    std::filesystem::create_symlink(target, root_ / relative);
    return root_ / relative;
  }
  // Removes the path and everything below it.
  void remove(const std::filesystem::path& relative) const {
    std::filesystem::remove_all(root_ / relative);
  }

  // Sets the modification time of a path (the root when empty; a final symbolic link itself,
  // not its target) to whole seconds since the epoch, so tests move time without sleeping.
  void set_mtime(const std::filesystem::path& relative, std::int64_t seconds) const {
    const std::filesystem::path path = relative.empty() ? root_ : root_ / relative;
    // Access time untouched; modification time set to the exact second.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      throw std::system_error(errno, std::generic_category(), "utimensat " + path.string());
    }
  }
  // Sets the modification time of every path under the root, the root included.
  void set_all_mtimes(std::int64_t seconds) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      set_mtime(entry.path().lexically_relative(root_), seconds);
    }
    set_mtime({}, seconds);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace varnel_testing

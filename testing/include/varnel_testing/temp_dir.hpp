#pragma once
// A temporary directory for tests, removed with everything in it when the test ends.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
    std::ofstream(root_ / relative, std::ios::binary) << text;
    return root_ / relative;
  }
  std::filesystem::path symlink(const std::filesystem::path& target,
                                const std::filesystem::path& relative) const {
    std::filesystem::create_symlink(target, root_ / relative);
    return root_ / relative;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace varnel_testing

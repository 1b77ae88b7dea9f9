#pragma once
// The path list file: opened read-only first, read to its end later.
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"
#include "varnel_util/unique_fd.hpp"

namespace varnel_program {

// The name of the path list, relative to the working directory.
inline constexpr const char* kPathFileName = "paths.txt";

// The most a path list may hold. A path is at most 4 KiB on Linux and a user's watch limit is
// counted in the hundreds of thousands, so real lists stay far below this; a list that never
// ends (a link to /dev/zero, an endless pipe) is refused here instead of growing until the
// process runs out of memory.
inline constexpr std::size_t kMaxPathListBytes = std::size_t{16} << 20;

class PathFile {
 public:
  // Opens the file read-only; the operating system's error when that fails.
  static varnel_util::Expected<PathFile, varnel_util::IoError> open(const std::filesystem::path& path);

  // Reads the rest of the file and splits it into lines (see split_path_lines). Fails with
  // the read error, with InvalidData for bytes that are not UTF-8, or with InvalidData once
  // more than `max_bytes` have been read.
  varnel_util::Expected<std::vector<std::string>, varnel_util::IoError> read_lines(
      std::size_t max_bytes = kMaxPathListBytes);

 private:
  explicit PathFile(varnel_util::UniqueFd fd) : fd_(std::move(fd)) {}
  varnel_util::UniqueFd fd_;
};

}  // namespace varnel_program

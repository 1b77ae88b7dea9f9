#pragma once
// The path list file: opened read-only first, read to its end later.
#include <filesystem>
#include <string>
#include <vector>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace varnel_program {

// The name of the path list, relative to the working directory.
inline constexpr const char* kPathFileName = "paths.txt";

class PathFile {
 public:
  // Opens the file read-only; the operating system's error when that fails.
  static varnel_util::Expected<PathFile, varnel_util::IoError> open(const std::filesystem::path& path);

  PathFile(PathFile&& other) noexcept;
  PathFile& operator=(PathFile&& other) noexcept;
  PathFile(const PathFile&) = delete;
  PathFile& operator=(const PathFile&) = delete;
  ~PathFile();

  // Reads the rest of the file and splits it into lines (see split_path_lines). Fails with
  // the read error, or with InvalidData for bytes that are not UTF-8.
  varnel_util::Expected<std::vector<std::string>, varnel_util::IoError> read_lines();

 private:
  explicit PathFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace varnel_program

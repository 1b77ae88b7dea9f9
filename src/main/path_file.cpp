/*
 * Opens the path list, then gathers it into one string, at most 8 KiB per read, before
 * split_path_lines cuts it up. Both system calls are retried when a signal interrupts them, and
 * the size cap is checked after each read.
 */
#include "path_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "path_lines.hpp"

namespace varnel_program {

varnel_util::Expected<PathFile, varnel_util::IoError> PathFile::open(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return varnel_util::unexpected(varnel_util::IoError::last_os_error());
  return PathFile(varnel_util::UniqueFd(fd));
}

varnel_util::Expected<std::vector<std::string>, varnel_util::IoError> PathFile::read_lines(
    std::size_t max_bytes) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    // One byte more than allowed is asked for, so a list of exactly `max_bytes` still passes.
    const std::size_t wanted = std::min(sizeof buffer, max_bytes + 1 - bytes.size());
    // With max_bytes 10 and 10 bytes held, one byte is still asked for: a count of 0 then means
    // the end of the file, and an eleventh byte trips the check below.
    const ssize_t count = ::read(fd_.get(), buffer, wanted);
    if (count < 0) {
      if (errno == EINTR) continue;
      return varnel_util::unexpected(varnel_util::IoError::last_os_error());
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > max_bytes) {
      return varnel_util::unexpected(varnel_util::IoError::custom(
          varnel_util::IoErrorKind::InvalidData,
          "path list is longer than " + std::to_string(max_bytes) + " bytes"));
    }
  }
  return split_path_lines(bytes);
}

}  // namespace varnel_program

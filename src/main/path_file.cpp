#include "path_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "path_lines.hpp"

namespace varnel_program {

varnel_util::Expected<PathFile, varnel_util::IoError> PathFile::open(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return varnel_util::unexpected(varnel_util::IoError::last_os_error());
  return PathFile(fd);
}

PathFile::PathFile(PathFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PathFile& PathFile::operator=(PathFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PathFile::~PathFile() {
  if (fd_ >= 0) ::close(fd_);
}

varnel_util::Expected<std::vector<std::string>, varnel_util::IoError> PathFile::read_lines() {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return varnel_util::unexpected(varnel_util::IoError::last_os_error());
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return split_path_lines(bytes);
}

}  // namespace varnel_program

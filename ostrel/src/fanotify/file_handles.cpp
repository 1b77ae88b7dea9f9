#include "fanotify/file_handles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "inotify/sys.hpp"

namespace ostrel::fanotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::UniqueFd;
using varnel_util::unexpected;

Expected<UniqueFd, IoError> open_path(const std::filesystem::path& path) {
  UniqueFd fd(inotify::sys::retry_on_interrupt(
      [&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); }));
  if (fd.get() < 0) return unexpected(IoError::last_os_error());
  return fd;
}

Expected<UniqueFd, IoError> open_directory(const std::filesystem::path& path) {
  UniqueFd fd(inotify::sys::retry_on_interrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (fd.get() < 0) return unexpected(IoError::last_os_error());
  return fd;
}

Expected<FileKey, IoError> key_of_descriptor(int fd) {
  std::array<unsigned char, sizeof(file_handle) + MAX_HANDLE_SZ> storage{};
  auto* handle = reinterpret_cast<file_handle*>(storage.data());
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  if (::name_to_handle_at(fd, "", handle, &mount_id, AT_EMPTY_PATH) != 0) {
    return unexpected(IoError::last_os_error());
  }
  struct statfs filesystem {};
  if (::fstatfs(fd, &filesystem) != 0) return unexpected(IoError::last_os_error());
  // The kernel reports the filesystem id as statfs gives it: two 32-bit words, low first.
  std::uint32_t words[2];
  static_assert(sizeof words == sizeof filesystem.f_fsid);
  std::memcpy(words, &filesystem.f_fsid, sizeof words);
  FileKey key;
  key.fsid = (std::uint64_t{words[1]} << 32) | words[0];
  key.handle_type = handle->handle_type;
  key.handle.assign(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
  return key;
}

namespace {

Expected<UniqueFd, IoError> open_handle(int mount_fd, const FileKey& key, int flags) {
  if (key.handle.size() > MAX_HANDLE_SZ) return unexpected(IoError::from_errno(EINVAL));
  std::array<unsigned char, sizeof(file_handle) + MAX_HANDLE_SZ> storage{};
  auto* handle = reinterpret_cast<file_handle*>(storage.data());
  handle->handle_bytes = static_cast<unsigned>(key.handle.size());
  handle->handle_type = key.handle_type;
  std::memcpy(handle->f_handle, key.handle.data(), key.handle.size());
  UniqueFd fd(inotify::sys::retry_on_interrupt(
      [&] { return inotify::sys::open_by_handle_at(mount_fd, handle, flags); }));
  if (fd.get() < 0) return unexpected(IoError::last_os_error());
  return fd;
}

}  // namespace

Expected<UniqueFd, IoError> open_directory_by_handle(int mount_fd, const FileKey& key) {
  return open_handle(mount_fd, key, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Expected<std::filesystem::path, IoError> path_of_handle(int mount_fd, const FileKey& key) {
  auto opened = open_handle(mount_fd, key, O_PATH | O_CLOEXEC);
  if (!opened) return unexpected(std::move(opened).error());
  UniqueFd fd = std::move(*opened);
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  std::vector<char> target(4096);
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return unexpected(IoError::last_os_error());
    if (static_cast<std::size_t>(n) < target.size()) {
      std::string_view path(target.data(), static_cast<std::size_t>(n));
      // Outside this process's root, or on an unreachable mount: no path to name.
      if (path.empty() || path.front() != '/') return unexpected(IoError::from_errno(ESTALE));
      // Hazard: a directory removed before the link was read gives its old path with
      // " (deleted)" after it, a name a live directory may also have. Its link count, read
      // after the link, tells: still linked then, the path was its own when read.
      struct stat status {};
      if (::fstat(fd.get(), &status) != 0) return unexpected(IoError::last_os_error());
      if (status.st_nlink == 0) return unexpected(IoError::from_errno(ESTALE));
      return std::filesystem::path(path);
    }
    target.resize(target.size() * 2);  // cut short: longer than the buffer
  }
}

}  // namespace ostrel::fanotify

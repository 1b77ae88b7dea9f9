#include "walk/directory_listing.hpp"

#include <cerrno>
#include <cstring>

namespace ostrel::walk {

namespace {

// Large enough for most directories in one read; a directory that needs more gets a larger
// buffer, which is then kept.
constexpr std::size_t kInitialCapacity = 64 * 1024;
// getdents64 refuses a buffer smaller than one record (EINVAL); a record is at most ~280 bytes.
constexpr std::size_t kMinimumFree = 4 * 1024;

}  // namespace

std::optional<varnel_util::IoError> DirectoryListing::read(int dir_fd) {
  used_ = 0;
  names_ = 0;
  reads_with_names_ = 0;
  system_calls_ = 0;
  if (!buffer_) {
    buffer_ = std::make_unique<std::byte[]>(kInitialCapacity);
    capacity_ = kInitialCapacity;
  }
  for (;;) {
    if (capacity_ - used_ < kMinimumFree) {
      auto larger = std::make_unique<std::byte[]>(capacity_ * 2);
      std::memcpy(larger.get(), buffer_.get(), used_);
      buffer_ = std::move(larger);
      capacity_ *= 2;
    }
    // getdents64 directly: a directory stream would add an fcntl and an fstat per directory.
    // Records are 8-byte multiples, so every read lands aligned for struct dirent64.
    ssize_t got = read_entries_(dir_fd, buffer_.get() + used_, capacity_ - used_);
    if (got < 0) {
      if (errno == EINTR) continue;
      return varnel_util::IoError::last_os_error();
    }
    ++system_calls_;
    if (got == 0) return std::nullopt;
    std::size_t end = used_ + static_cast<std::size_t>(got);
    for (std::size_t offset = used_; offset < end; offset += record(offset)->d_reclen) {
      names_ += !is_dot_or_dot_dot(record(offset)->d_name);
    }
    used_ = end;
    ++reads_with_names_;
  }
}

void DirectoryListing::release_large_buffer() noexcept {
  if (capacity_ <= kInitialCapacity) return;
  buffer_.reset();
  capacity_ = 0;
  used_ = 0;
  names_ = 0;
  reads_with_names_ = 0;
}

}  // namespace ostrel::walk

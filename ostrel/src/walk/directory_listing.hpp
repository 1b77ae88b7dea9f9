#pragma once
// The one directory lister of the watchers' walks: all names of one open directory, read with
// getdents64 into one buffer that is kept for the next directory, so listing costs no
// allocation per directory or per name. The inotify walk and the poll scan both list with it.
#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "varnel_util/io_error.hpp"

namespace ostrel::walk {

// getdents64 itself, or a stand-in of the same shape: the inotify watcher reads through its
// system-call seam, where tests make the call fail.
using ReadDirectoryEntries = ssize_t (*)(int fd, void* buffer, std::size_t size);

class DirectoryListing {
 public:
  explicit DirectoryListing(ReadDirectoryEntries read_entries = &::getdents64)
      : read_entries_(read_entries) {}

  // Reads the open directory to its end; a call interrupted by a signal is made again. Names
  // read before a failure stay listed; the failure is the result.
  [[nodiscard]] std::optional<varnel_util::IoError> read(int dir_fd);

  // Calls `visit(std::string_view name, unsigned char type)` for every name but "." and "..",
  // in listing order. `type` is the listing's d_type: DT_DIR, DT_LNK, DT_REG, ... or
  // DT_UNKNOWN where the filesystem does not tell. The view's characters are followed by a
  // NUL, so `name.data()` serves as a C string.
  template <class Visit>
  void for_each_entry(Visit&& visit) const;

  // Gives back a buffer that a large directory grew, for a caller that lists seldom; the next
  // read starts at the first size again.
  void release_large_buffer() noexcept;

  // The number of names that for_each_entry visits.
  std::size_t size() const noexcept { return names_; }
  // The kernel handed the names over in more than one read. A name renamed in between may
  // then be listed twice (or not at all), so callers must not trust the names to be distinct.
  bool came_in_parts() const noexcept { return reads_with_names_ > 1; }
  // The getdents64 calls the last read() made that the kernel served, the closing empty one
  // included. On a watched directory each one queues an IN_ACCESS.
  std::size_t system_calls() const noexcept { return system_calls_; }

 private:
  static bool is_dot_or_dot_dot(const char* name) noexcept {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
  }
  const struct dirent64* record(std::size_t offset) const noexcept {
    return reinterpret_cast<const struct dirent64*>(buffer_.get() + offset);
  }

  ReadDirectoryEntries read_entries_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t names_ = 0;
  std::size_t reads_with_names_ = 0;
  std::size_t system_calls_ = 0;
};

template <class Visit>
void DirectoryListing::for_each_entry(Visit&& visit) const {
  for (std::size_t offset = 0; offset < used_; offset += record(offset)->d_reclen) {
    const struct dirent64* item = record(offset);
    if (!is_dot_or_dot_dot(item->d_name)) visit(std::string_view(item->d_name), item->d_type);
  }
}

}  // namespace ostrel::walk

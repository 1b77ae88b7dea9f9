#pragma once
// All names of one directory, read with getdents64 into one buffer that is kept for the next
// directory, so listing costs no allocation per directory or per name.
#include <dirent.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "varnel_util/io_error.hpp"

namespace ostrel::poll::data {

class DirectoryListing {
 public:
  // Reads the open directory to its end. Names read before a failure stay listed; the failure
  // is the result.
  std::optional<varnel_util::IoError> read(int dir_fd);

  // Calls `visit(std::string_view name)` for every name but "." and "..", in listing order.
  // The view's characters are followed by a NUL, so `name.data()` serves as a C string.
  template <class Visit>
  void for_each_name(Visit&& visit) const;

  // The number of names that for_each_name visits.
  std::size_t size() const noexcept { return names_; }
  // The kernel handed the names over in more than one read. A name renamed in between may
  // then be listed twice (or not at all), so callers must not trust the names to be distinct.
  bool came_in_parts() const noexcept { return reads_with_names_ > 1; }

 private:
  static bool is_dot_or_dot_dot(const char* name) noexcept {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
  }
  const struct dirent64* record(std::size_t offset) const noexcept {
    return reinterpret_cast<const struct dirent64*>(buffer_.get() + offset);
  }

  std::unique_ptr<std::byte[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t names_ = 0;
  std::size_t reads_with_names_ = 0;
};

template <class Visit>
void DirectoryListing::for_each_name(Visit&& visit) const {
  for (std::size_t offset = 0; offset < used_; offset += record(offset)->d_reclen) {
    const char* name = record(offset)->d_name;
    if (!is_dot_or_dot_dot(name)) visit(std::string_view(name));
  }
}

}  // namespace ostrel::poll::data

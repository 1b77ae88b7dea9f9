/*
 * Reads one directory's raw records block by block into the caller's buffer and copies the wanted
 * names and types into a Listing. A failed open or read returns the error alone, dropping entries
 * already gathered.
 */
#include "inotify/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "inotify/sys.hpp"
#include "varnel_util/unique_fd.hpp"

namespace ostrel::inotify {

using varnel_util::UniqueFd;

using varnel_util::IoError;
using varnel_util::unexpected;

namespace {

constexpr std::size_t kListingBufferSize = 32 * 1024;

bool is_dot_or_dot_dot(const char* name) {
  // Tests whole names: ".git" and "..a" are not matched.
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

varnel_util::Expected<Listing, IoError> list_directory_entries(
    const std::filesystem::path& path, std::vector<std::byte>& buffer, ListedEntries which) {
  if (buffer.size() < kListingBufferSize) buffer.resize(kListingBufferSize);
  UniqueFd fd(sys::retry_on_interrupt(
      [&] { return sys::open_directory(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (fd.get() < 0) return unexpected(IoError::last_os_error());
  Listing listing;
  for (;;) {
    // getdents64 directly: a directory stream would add an fcntl and an fstat per directory.
    ssize_t n = sys::retry_on_interrupt(
        [&] { return sys::getdents64(fd.get(), buffer.data(), buffer.size()); });
    if (n < 0) return unexpected(IoError::last_os_error());
    // Counts the final empty read too: a directory that fits one block gives 2.
    ++listing.reads;
    if (n == 0) return listing;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(n);) {
      // The kernel aligns each record for struct dirent64; the buffer comes from operator new.
      const auto* item = reinterpret_cast<const struct dirent64*>(buffer.data() + offset);
      // Records vary in length; stepping before the filters keeps a skipped entry from looping
      // forever.
      offset += item->d_reclen;
      if (is_dot_or_dot_dot(item->d_name)) continue;
      // A link may lead to a directory and DT_UNKNOWN may be one, so both pass; a DT_REG entry
      // needs All.
      if (which == ListedEntries::All || item->d_type == DT_DIR || item->d_type == DT_LNK ||
          item->d_type == DT_UNKNOWN) {
        // The name is copied into a string because the next read overwrites the buffer.
        listing.entries.push_back(ListedEntry{item->d_name, item->d_type});
      }
    }
  }
}

}  // namespace ostrel::inotify

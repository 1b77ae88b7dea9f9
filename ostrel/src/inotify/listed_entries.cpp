/*
 * Opens a directory, reads it through a lister that the caller lends for the call, and hands back
 * copies of the wanted entries, with the descriptor closed on return.
 */
#include "inotify/listed_entries.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <optional>

#include "inotify/sys.hpp"
#include "varnel_util/unique_fd.hpp"

namespace ostrel::inotify {

using varnel_util::IoError;
using varnel_util::unexpected;
using varnel_util::UniqueFd;

walk::DirectoryListing make_directory_listing() { return walk::DirectoryListing(&sys::getdents64); }

varnel_util::Expected<Listing, IoError> list_directory_entries(const std::filesystem::path& path,
                                                               walk::DirectoryListing& listing,
                                                               ListedEntries which) {
  UniqueFd fd(sys::retry_on_interrupt(
      [&] { return sys::open_directory(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.valid()) return unexpected(IoError::last_os_error());
  // Held, not returned at once, so that the large buffer is released after a failed read too.
  std::optional<IoError> failure = listing.read(fd.get());
  Listing kept;
  if (!failure) {
    kept.reads = listing.system_calls();
    listing.for_each_entry([&](std::string_view name, unsigned char type) {
      // A link may lead to a directory, and DT_UNKNOWN means the filesystem gave no type, so
      // neither can be ruled out here.
      if (which == ListedEntries::All || type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN) {
        kept.entries.push_back(ListedEntry{std::string(name), type});
      }
    });
  }
  // Walks are occasional: the loop must not hold the largest directory's listing for its life.
  listing.release_large_buffer();
  if (failure) return unexpected(std::move(*failure));
  return kept;
}

}  // namespace ostrel::inotify

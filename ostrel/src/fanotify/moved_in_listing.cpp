/*
 * Reads the listing of an open directory and turns its recent entries into Create events. Each
 * entry passes the roots' filter, then statx gives its type and birth time, and a birth time
 * before the bound drops it as old. Events and names are appended in step after whatever the
 * caller's vectors hold, and a listing that cannot be read fails before either is touched.
 */
#include "fanotify/moved_in_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "inotify/sys.hpp"

namespace ostrel::fanotify {

using ostrel_types::CreateKind;
using ostrel_types::Event;
using ostrel_types::EventKind;
using varnel_util::Expected;
using varnel_util::unexpected;

Expected<void, varnel_util::IoError> report_born_since(int directory_fd,
                                                       const std::filesystem::path& path,
                                                       std::chrono::system_clock::time_point since,
                                                       const Roots& roots,
                                                       walk::DirectoryListing& listing,
                                                       std::vector<Event>& events,
                                                       std::vector<std::string>& names) {
  if (auto failed = listing.read(directory_fd)) return unexpected(std::move(*failed));
  // With since at 10.000 s and 50 ms of slack the bound is 9.950 s: an entry born at 9.960 s is
  // reported, one born at 9.940 s is not.
  const auto bound = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         (since - kBirthTimeSlack).time_since_epoch())
                         .count();
  listing.for_each_entry([&](std::string_view name, unsigned char type) {
    std::filesystem::path entry_path = path / name;
    if (!roots.watches(entry_path)) return;
    struct statx status {};
    bool is_dir = type == DT_DIR;
    if (inotify::sys::statx(directory_fd, name.data(), AT_SYMLINK_NOFOLLOW,
                            STATX_TYPE | STATX_BTIME, &status) != 0) {
      // Gone since the listing: its removal was dropped too, so neither is reported.
      if (errno == ENOENT) return;
      // Its age unknown: a creation reported twice is better than one lost.
      status.stx_mask = 0;
    }
    // Without a type from statx the listing's own stands, and an entry it does not call a
    // directory is reported as a file.
    if (status.stx_mask & STATX_TYPE) is_dir = S_ISDIR(status.stx_mode);
    if (status.stx_mask & STATX_BTIME) {
      const long long born =
          static_cast<long long>(status.stx_btime.tv_sec) * 1'000'000'000LL + status.stx_btime.tv_nsec;
      if (born < bound) return;
    }
    events.push_back(
        Event(EventKind::create(is_dir ? CreateKind::Folder : CreateKind::File)).add_path(entry_path));
    names.emplace_back(name);
  });
  return {};
}

}  // namespace ostrel::fanotify

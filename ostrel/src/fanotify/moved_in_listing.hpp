#pragma once
// What was made in a marked directory while the kernel dropped its records. A directory outside
// the roots carries an ignore mark; moved into a root, it keeps the mark until the watcher reads
// the move, and what is made in it meanwhile gives no record at all. Its listing, taken once the
// mark is gone, tells: the entries born since the watcher last read the queue to its end before
// the move (which was queued after that) are reported as created. Entries older than that were
// there before the move and are not news, as the inotify watcher reports a moved-in directory.
// Where the filesystem keeps no birth time, every entry is reported: a creation reported twice
// is better than one lost.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fanotify/roots.hpp"
#include "ostrel_types/event.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"
#include "walk/directory_listing.hpp"

namespace ostrel::fanotify {

// Coarse timestamps lag the clock by up to a scheduler tick: born-at is compared with this much
// to spare.
inline constexpr std::chrono::milliseconds kBirthTimeSlack{50};

// Lists the open directory `directory_fd`, found at `path`, and appends a `Create` for each
// watched entry born at `since` or later, and its name to `names`.
[[nodiscard]] varnel_util::Expected<void, varnel_util::IoError> report_born_since(
    int directory_fd, const std::filesystem::path& path,
    std::chrono::system_clock::time_point since, const Roots& roots,
    walk::DirectoryListing& listing, std::vector<ostrel_types::Event>& events,
    std::vector<std::string>& names);

}  // namespace ostrel::fanotify

/*
 * Matches directory-read records against counts of the loop's own listings, and uses up one count
 * per match. A listing adds to two counts, one for the record on its own watch and one for the
 * record on its parent's.
 */
#include "inotify/self_reads.hpp"

#include <sys/inotify.h>

namespace ostrel::inotify {

void SelfReads::expect_listing(int wd, std::size_t reads, const std::string& real_name) {
  Counts& counts = expected_[wd];
  counts.own += static_cast<std::uint32_t>(reads);
  if (real_name.empty()) {
    counts.from_parent += static_cast<std::uint32_t>(reads);
  } else {
    by_real_name_[real_name] += static_cast<std::uint32_t>(reads);
  }
}

bool SelfReads::pass_over(const RawEvent& raw, const WatchTable& table) {
  // The mask must match exactly: a record carrying another bit as well is not passed over and
  // spends no count.
  if (expected_.empty() || raw.mask != (IN_ACCESS | IN_ISDIR)) return false;
  if (!raw.name) return take(raw.wd, &Counts::own);
  // The table first: a name that it knows is not spent on another directory of the same name.
  if (auto child = table.child(raw.wd, *raw.name); child && take(*child, &Counts::from_parent)) {
    return true;
  }
  auto named = by_real_name_.find(*raw.name);
  if (named == by_real_name_.end() || named->second == 0) return false;
  --named->second;
  return true;
}

bool SelfReads::take(int wd, std::uint32_t Counts::*which) {
  auto it = expected_.find(wd);
  if (it == expected_.end() || it->second.*which == 0) return false;
  --(it->second.*which);
  return true;
}

}  // namespace ostrel::inotify

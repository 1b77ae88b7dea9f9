/*
 * Tells the loop's own echoes from news by checking raw events against counts of expected reads
 * and a set of reported names. The walk fills these as it lists directories; pass_over then spends
 * a count or finds the name. They hold until forget clears them together.
 */
#include "inotify/listing_echoes.hpp"

#include <sys/inotify.h>

#include <algorithm>

namespace ostrel::inotify {

void ListingEchoes::expect_listing(int wd, std::size_t reads, const std::string& real_name,
                               bool parent_watched) {
  Counts& counts = expected_[wd];
  // With 3 reads, own grows by 3 if the parent is watched but by 1 if not; with no reads it stays
  // as it was.
  counts.own += static_cast<std::uint32_t>(parent_watched ? reads : std::min<std::size_t>(reads, 1));
  if (real_name.empty()) {
    counts.from_parent += static_cast<std::uint32_t>(reads);
  } else {
    by_real_name_[real_name] += static_cast<std::uint32_t>(reads);
  }
}

bool ListingEchoes::report_created(int wd, const std::string& name) {
  return reported_created_.emplace(wd, name).second;
}

bool ListingEchoes::pass_over(const RawEvent& raw, const WatchTable& table) {
  return pass_over_read(raw, table) || pass_over_creation(raw);
}

bool ListingEchoes::pass_over_creation(const RawEvent& raw) {
  if (!raw.name || (reported_created_.empty() && awaiting_listing_.empty())) return false;
  std::pair<int, std::string> key{raw.wd, *raw.name};
  if (raw.mask & (IN_DELETE | IN_MOVED_FROM)) {
    reported_created_.erase(key);
    return false;
  }
  if (!(raw.mask & (IN_CREATE | IN_MOVED_TO))) return false;
  // Only IN_CREATE is dropped for a reported name; a move onto that name still goes through as
  // news.
  if ((raw.mask & IN_CREATE) && reported_created_.contains(key)) return true;
  // Reported now, as it comes: the listing still to come must not report it again.
  if (awaiting_listing_.contains(raw.wd)) reported_created_.insert(std::move(key));
  return false;
}

bool ListingEchoes::pass_over_read(const RawEvent& raw, const WatchTable& table) {
  // Equality, not a bit test: a record with any further flag does not count as a listing's read.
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

bool ListingEchoes::take(int wd, std::uint32_t Counts::*which) {
  auto it = expected_.find(wd);
  // Stopping at zero keeps the unsigned count from wrapping round.
  if (it == expected_.end() || it->second.*which == 0) return false;
  --(it->second.*which);
  return true;
}

}  // namespace ostrel::inotify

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
  if (expected_.empty() || raw.mask != (IN_ACCESS | IN_ISDIR)) return false;
  int listed = raw.wd;
  if (raw.name) {
    if (auto named = by_real_name_.find(*raw.name); named != by_real_name_.end() && named->second > 0) {
      --named->second;
      return true;
    }
    auto child = table.child(raw.wd, *raw.name);
    if (!child) return false;
    listed = *child;
  }
  auto it = expected_.find(listed);
  if (it == expected_.end()) return false;
  std::uint32_t& count = raw.name ? it->second.from_parent : it->second.own;
  if (count == 0) return false;
  --count;
  return true;
}

}  // namespace ostrel::inotify

#include "inotify/self_reads.hpp"

#include <sys/inotify.h>

namespace ostrel::inotify {

void SelfReads::expect_listing(int wd, std::size_t reads) {
  Counts& counts = expected_[wd];
  counts.own += static_cast<std::uint32_t>(reads);
  counts.from_parent += static_cast<std::uint32_t>(reads);
}

bool SelfReads::pass_over(const RawEvent& raw, const WatchTable& table) {
  if (expected_.empty() || raw.mask != (IN_ACCESS | IN_ISDIR)) return false;
  int listed = raw.wd;
  if (raw.name) {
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

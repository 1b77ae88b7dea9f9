#pragma once
// Keeps the loop from reporting the reads it made itself.
//
// Every getdents64 call on a watched directory queues IN_ACCESS on the directory's own watch
// (without a name) and on its parent's watch (with the directory's name). The walk counts its
// calls per directory; that many such events are then passed over for it. A read by another
// process that the kernel merged with one of these (it merges identical neighbours) is passed
// over with it. Once the queue has been read to empty after a walk, every event the walk caused
// has been seen and what is left of the counts is forgotten, so later reads are reported.
//
// The event on the parent's watch names the directory's real parent and name. For a directory
// reached through a symbolic link, that parent may not be listed yet when the event is read
// (the walk reads the queue as it goes), so the table cannot tell which directory the name is;
// such events are matched by the real name alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "inotify/raw_event.hpp"
#include "inotify/watch_table.hpp"

namespace ostrel::inotify {

class SelfReads {
 public:
  // The walk listed the directory of `wd` with `reads` getdents64 calls. `real_name` is the
  // directory's own name when it was reached through a link (empty when unknown or not).
  void expect_listing(int wd, std::size_t reads, const std::string& real_name = {});
  // True when `raw` is one of the expected reads (its count goes down by one).
  bool pass_over(const RawEvent& raw, const WatchTable& table);
  void forget() {
    expected_.clear();
    by_real_name_.clear();
  }
  bool empty() const { return expected_.empty(); }

 private:
  struct Counts {
    std::uint32_t own = 0;          // on the directory's watch, without a name
    std::uint32_t from_parent = 0;  // on its parent's watch, with its name
  };
  // Takes one from the count, if any is left.
  bool take(int wd, std::uint32_t Counts::*which);

  std::unordered_map<int, Counts> expected_;
  std::unordered_map<std::string, std::uint32_t> by_real_name_;
};

}  // namespace ostrel::inotify

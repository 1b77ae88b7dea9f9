#pragma once
// The records that echo the loop's own listings, which it passes over: the reads a listing
// made itself (IN_ACCESS), and the creations a listing reported already (IN_CREATE), or that
// it leaves out because their record was read first.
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
//
// Entries created in a new directory before its watch was added give no events at all: the walk
// of a directory that appeared reports what its listing finds as created. An entry created after
// the watch was added but before the listing is then both listed and queued as IN_CREATE; that
// IN_CREATE is passed over. Conversely, the walk does not report an entry whose IN_CREATE (or
// IN_MOVED_TO) was read while its directory was watched but not listed yet. A deletion or a move
// away of the name ends its entry, so that a name created again is reported again. These are
// forgotten by the same rule as the reads.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "inotify/raw_event.hpp"
#include "inotify/watch_table.hpp"

namespace ostrel::inotify {

class ListingEchoes {
 public:
  // The walk listed the directory of `wd` with `reads` getdents64 calls. `real_name` is the
  // directory's own name when it was reached through a link (empty when unknown or not).
  // `parent_watched` false: nothing is queued on a parent's watch, so the reads' records on the
  // directory's own watch come back to back, identical, and the kernel merges them into one.
  // Hazard: counting each call then would pass over a real read by another process as well.
  void expect_listing(int wd, std::size_t reads, const std::string& real_name = {},
                      bool parent_watched = true);
  // A walk that reports creations watched the directory of `wd` and will list it later.
  void await_listing(int wd) { awaiting_listing_.insert(wd); }
  // The walk listed the directory of `wd` and reports its entries.
  void listed(int wd) { awaiting_listing_.erase(wd); }
  // The walk reports `name` in the directory of `wd` as created, unless it was already (true).
  [[nodiscard]] bool report_created(int wd, const std::string& name);
  // True when `raw` is one of the expected reads (its count goes down by one), or the IN_CREATE
  // of an entry the walk reported already.
  bool pass_over(const RawEvent& raw, const WatchTable& table);
  // The creation half of pass_over alone: for a record held back and translated later, whose
  // read half was done when it was read.
  bool pass_over_creation(const RawEvent& raw);
  void forget() {
    expected_.clear();
    by_real_name_.clear();
    reported_created_.clear();
    awaiting_listing_.clear();
  }

 private:
  struct Counts {
    std::uint32_t own = 0;          // on the directory's watch, without a name
    std::uint32_t from_parent = 0;  // on its parent's watch, with its name
  };
  // Takes one from the count, if any is left.
  bool take(int wd, std::uint32_t Counts::*which);
  bool pass_over_read(const RawEvent& raw, const WatchTable& table);

  std::unordered_map<int, Counts> expected_;
  std::unordered_map<std::string, std::uint32_t> by_real_name_;
  // (watch, name) whose creation has been reported since the last walk began.
  std::set<std::pair<int, std::string>> reported_created_;
  std::unordered_set<int> awaiting_listing_;
};

}  // namespace ostrel::inotify

#pragma once
// Turns one kernel record into the events it means, and notes which watches the loop must
// change once the whole batch has been translated.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "inotify/raw_event.hpp"
#include "inotify/watch_table.hpp"
#include "ostrel_types/event.hpp"

namespace ostrel::inotify {

// A name in a watched directory (`parent`), or the watched descriptor itself (no name).
struct WatchRef {
  int wd = 0;
  std::optional<std::string> name;
  friend bool operator==(const WatchRef&, const WatchRef&) = default;
};

// A directory that appeared below a recursive watch. One that was created is new with all it
// holds; one moved in brought contents that existed before.
struct DirectoryAddition {
  WatchRef where;  // always with a name
  bool created = false;
  friend bool operator==(const DirectoryAddition&, const DirectoryAddition&) = default;
};

// Watch changes deferred to the end of a batch, so that translating never waits on a walk.
struct PendingWatchChanges {
  // Names that went away (deleted, moved out) and descriptors the kernel dropped.
  std::vector<WatchRef> removals;
  // Directories that appeared below a recursive watch.
  std::vector<DirectoryAddition> additions;
  bool empty() const { return removals.empty() && additions.empty(); }
};

class EventTranslator {
 public:
  // Appends the events for `raw` to `events`, in delivery order, and the watch changes it
  // means to `pending`.
  void translate(const RawEvent& raw, const WatchTable& table, PendingWatchChanges& pending,
                 std::vector<ostrel_types::Event>& events);

 private:
  // The last Modify(Name(From)), kept to pair with a later IN_MOVED_TO of the same cookie. It
  // is never flushed: a move out of the tree leaves it here until the next IN_MOVED_FROM.
  std::optional<ostrel_types::Event> rename_event_;
};

}  // namespace ostrel::inotify

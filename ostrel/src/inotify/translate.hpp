#pragma once
// Turns one kernel record into the events it means, and notes which watches the loop must
// change once the whole batch has been translated.
#include <filesystem>
#include <optional>
#include <vector>

#include "inotify/raw_event.hpp"
#include "inotify/watch_table.hpp"
#include "ostrel_types/event.hpp"

namespace ostrel::inotify {

// Watch changes deferred to the end of a batch, so that translating never waits on a walk.
struct PendingWatchChanges {
  std::vector<std::filesystem::path> removals;
  std::vector<std::filesystem::path> additions;
};

class EventTranslator {
 public:
  // The events for `raw`, in delivery order. Appends watch changes to `pending`.
  std::vector<ostrel_types::Event> translate(const RawEvent& raw, const WatchTable& table,
                                             PendingWatchChanges& pending);

 private:
  // The last Modify(Name(From)), kept to pair with a later IN_MOVED_TO of the same cookie. It
  // is never flushed: a move out of the tree leaves it here until the next IN_MOVED_FROM.
  std::optional<ostrel_types::Event> rename_event_;
};

}  // namespace ostrel::inotify

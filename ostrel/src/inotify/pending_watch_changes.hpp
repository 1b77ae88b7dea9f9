#pragma once
// Kernel work deferred to the end of a batch, so that translating never waits on a walk. The
// translator (EventTranslator) fills it record by record; EventLoop::apply_pending carries it
// out once the batch has been translated, until nothing is left: the walks it starts read the
// queue as they go, and what they translate adds to it.
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::inotify {

// A name in a watched directory (`parent`), or the watched descriptor itself (no name).
struct WatchRef {
  int wd = 0;
  std::optional<std::string> name;
  friend bool operator==(const WatchRef&, const WatchRef&) = default;
};

// A name below a recursive watch that may lead to a directory to watch.
struct DirectoryAddition {
  enum class Origin {
    Created,   // a new directory: all it holds is new as well
    MovedIn,   // a directory moved in brought contents that existed before
    Replaced,  // a name that led to a watched directory now names something else (a link to
               // another directory, say): whatever it is now is looked at
  };
  WatchRef where;  // always with a name
  Origin origin = Origin::MovedIn;
  friend bool operator==(const DirectoryAddition&, const DirectoryAddition&) = default;
};

struct PendingWatchChanges {
  // Descriptors that no name leads to any more: their kernel watches are removed.
  std::vector<int> released;
  // Names that may lead to directories to watch, taken one at a time from the front.
  // Hazard: one still waiting here must stay visible to the translator while others are
  // applied (their walks read the queue): a rename read meanwhile carries it along.
  std::deque<DirectoryAddition> additions;
  // Additions at a name whose rename has been read to its first end only: they wait for the
  // other end (which carries them to the new name) or the end of the wait (they go).
  std::vector<DirectoryAddition> waiting;
  // The kernel lost records: every recursive root is walked again.
  bool rewatch = false;
  // Whether there is work to do now; additions that wait are not.
  bool empty() const { return released.empty() && additions.empty() && !rewatch; }
};

}  // namespace ostrel::inotify

#pragma once
// Turns one kernel record into the events it means, keeps the watch table in step with the
// record at its place in the stream, and notes the kernel work the loop must do once the whole
// batch has been translated (PendingWatchChanges).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "inotify/pending_watch_changes.hpp"
#include "inotify/raw_event.hpp"
#include "inotify/watch_table.hpp"
#include "ostrel_types/event.hpp"

namespace ostrel::inotify {

class EventTranslator {
 public:
  // Appends the events for `raw` to `events`, in delivery order; changes the table as the
  // record says (a renamed directory keeps its watch under its new name at once, so the
  // records after it name its new path); appends the kernel work it means to `pending`.
  void translate(const RawEvent& raw, WatchTable& table, PendingWatchChanges& pending,
                 std::vector<ostrel_types::Event>& events);
  // Call once the kernel queue has been read to empty and has stayed so for a moment. Both
  // records of a rename are queued by the one call that renames, so a move whose other end has
  // not come by then left every watched tree: what it took away is no longer watched.
  // Only the moves read before `read_before` are settled.
  void settle_moves_out(WatchTable& table, PendingWatchChanges& pending,
                        std::chrono::steady_clock::time_point read_before =
                            std::chrono::steady_clock::time_point::max());
  // When the oldest move still waiting for its other end was read.
  std::optional<std::chrono::steady_clock::time_point> oldest_unpaired_move() const;
  // True while a rename of `where` waits for its other end: an addition there must wait too,
  // since the directory may be on its way to another name.
  [[nodiscard]] bool is_moving(const WatchRef& where) const;
  // The renamed directory was found at its new place by other means (the walk of the new
  // directory it went into, whose records the kernel never queued): its renames from `where`
  // have ended.
  void end_moves_from(const WatchRef& where);
  // Whether the records of `wd` are in flight: its directory, or one above it, was renamed and
  // only the rename's first end has been read, so the path it has now is not known yet.
  [[nodiscard]] bool is_in_flight(const WatchTable& table, int wd) const;

  // Moves out waiting for their other end at most. The two records of one rename are queued
  // back to back but for what other processes queue in between, so a handful is in flight at
  // once even with many renaming processes; a move out that no other end follows waits until
  // the queue has been read to empty, and a burst of moves out that keeps the queue from
  // emptying must not grow this without end. Past the bound the oldest is settled as the move
  // out it most likely was.
  static constexpr std::size_t kMaxUnpairedMoves = 1024;

 private:
  struct UnpairedMove {
    int parent = 0;
    std::string name;
    std::optional<int> watched;  // the watched directory the name led to, if any
    std::optional<std::filesystem::path> path;
    std::chrono::steady_clock::time_point read_at;
  };
  void on_moved_from(const RawEvent& raw, WatchTable& table,
                     std::optional<std::filesystem::path> path, PendingWatchChanges& pending);
  // The other end of a rename: the events, and the directory (watched or about to be) re-linked.
  void on_moved_to(const RawEvent& raw, WatchTable& table, const std::filesystem::path& path,
                   PendingWatchChanges& pending, std::vector<ostrel_types::Event>& events);
  void settle(const UnpairedMove& move, WatchTable& table, PendingWatchChanges& pending);

  // The move's end: it leaves the waiting moves.
  void forget(const UnpairedMove& move);

  // Watched directories whose rename waits for its other end, each with how many such renames.
  std::unordered_map<int, int> moving_watched_;
  // By cookie, and the cookies in the order their moves came.
  std::unordered_map<std::uint32_t, UnpairedMove> unpaired_;
  std::deque<std::uint32_t> unpaired_order_;
};

}  // namespace ostrel::inotify

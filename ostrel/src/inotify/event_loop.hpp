#pragma once
// The state and the work of the loop thread. Everything here belongs to that thread once it
// runs; other threads reach it only through the message channel and the waker.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "inotify/inotify_fd.hpp"
#include "inotify/listed_entries.hpp"
#include "inotify/messages.hpp"
#include "inotify/pending_watch_changes.hpp"
#include "inotify/poller.hpp"
#include "inotify/raw_event.hpp"
#include "inotify/read_backoff.hpp"
#include "inotify/listing_echoes.hpp"
#include "inotify/translate.hpp"
#include "inotify/waker.hpp"
#include "inotify/watch_table.hpp"
#include "ostrel/channel.hpp"
#include "ostrel/error.hpp"
#include "ostrel/event_handler.hpp"
#include "varnel_util/expected.hpp"

namespace ostrel::inotify {

inline constexpr Token kInotifyToken = 0;
inline constexpr Token kWakerToken = 1;

class EventLoop {
 public:
  // Takes the inotify instance and builds the poller, the waker and the channel; registers the
  // instance with token 0 and the waker with token 1.
  static varnel_util::Expected<std::unique_ptr<EventLoop>, Error> create(
      INotifyFd inotify, EventHandler event_handler);

  const Sender<EventLoopMsg>& sender() const { return event_loop_tx_; }
  const std::shared_ptr<Waker>& waker() const { return event_loop_waker_; }
  // Set by the watcher's destructor: a walk in progress ends at its next directory.
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }

  // Starts the thread "ostrel inotify loop", which owns the loop from then on and is not joined.
  // Gives the thread's id; fails only when the thread cannot be started.
  static varnel_util::Expected<std::thread::id, varnel_util::IoError> run(
      std::unique_ptr<EventLoop> loop);

  // Exposed for the loop thread and for tests that drive the loop step by step.
  void handle_messages();
  // Reads the kernel queue to empty, then makes the watch changes the events asked for.
  void handle_inotify();
  // A request's watch: the path itself, and with `is_recursive` every directory below it.
  // Directories below that cannot be watched or listed are skipped and their errors go to the
  // handler; only the kernel's watch limit ends the walk early.
  varnel_util::Expected<void, Error> add_watch(const std::filesystem::path& path,
                                               bool is_recursive, bool watch_self);
  // Removes the path's name and the watches that no other name leads to.
  varnel_util::Expected<void, Error> remove_watch(const std::filesystem::path& path);
  const WatchTable& table() const { return table_; }

  // Called by a walk just before it watches a directory it listed: the window in which the
  // directory may vanish. For tests that need that window to be hit.
  void set_before_watching_listed(std::function<void(const std::filesystem::path&)> hook) {
    before_watching_listed_ = std::move(hook);
  }

 private:
  EventLoop(Poller poll, std::shared_ptr<Waker> waker, INotifyFd inotify,
            EventHandler event_handler);
  EventLoop(Poller poll, std::shared_ptr<Waker> waker, INotifyFd inotify,
            EventHandler event_handler,
            std::pair<Sender<EventLoopMsg>, Receiver<EventLoopMsg>> channel);

  void event_loop_thread();
  void handle_event(Token token);
  // Reads and translates until the kernel queue is empty; watch changes go to `pending_`.
  void drain_queue();
  // Reads and translates one batch of kernel records; false when there was none to read.
  bool read_batch();
  void translate_and_deliver(const RawEvent& raw);
  // Translates the records held back while their directory was in the middle of a rename, in
  // the order they came, once the rename has ended one way or the other.
  void release_in_flight();
  // Makes the deferred watch changes (`pending_`, see pending_watch_changes.hpp), and those
  // that the walks they start ask for in turn.
  void apply_pending();
  // The queue was read to empty: moves still waiting for their other end are taken for moves
  // out once their moment has passed.
  void settle_moves_when_due();
  // The poller's wait: until a read pause or the moves' moment ends, if either is on.
  int wait_timeout_ms() const;

  // What a walk does with a directory it has just watched.
  enum class Next { List, Skip };
  varnel_util::Expected<int, varnel_util::IoError> add_kernel_watch(
      const std::filesystem::path& path, std::uint32_t mask);
  varnel_util::Expected<int, Error> add_root_watch(const std::filesystem::path& path,
                                                   bool is_recursive, bool watch_self,
                                                   std::optional<bool> known_is_dir);
  // Watches the entry `name` of the directory `parent` at `path`. The error is the kernel's.
  varnel_util::Expected<std::pair<int, Next>, varnel_util::IoError> add_child_watch(
      int parent, std::string_view name, const std::filesystem::path& path, bool via_link);
  // What a walk is for, which decides what it reports and what it lists.
  enum class WalkPurpose {
    NewDirectory,  // a created directory: what it holds is news, reported as created
    ExistingTree,  // a tree asked for or moved in: only its later changes are news
    Rewatch,       // records were lost: every directory is listed again, new ones watched and
                   // names gone forgotten, and nothing found is reported
  };
  // Watches the tree below the directory of `wd` at `path` (watched already): lists it and
  // every new directory below it, watching each before listing it.
  varnel_util::Expected<void, Error> watch_tree(int wd, const std::filesystem::path& path,
                                                WalkPurpose purpose);
  // A directory not found at the path the table gives was renamed or deleted since, and the
  // records that say which are in the queue: reads them. Its path now when it was renamed;
  // nullopt when it went, or when the table knows no other path.
  std::optional<std::filesystem::path> path_after_rename(int wd, const std::filesystem::path& was);
  // The watched directory of `wd`, met by the walk of a new directory as its entry `name` of
  // `parent`: another real name of it whose rename has been read to its first end only is
  // stale (the other end was never queued) and goes.
  void forget_moved_away_names(int wd, int parent, const std::string& name);
  // Whether the directory of `wd` at `path` is an entry of a watched directory: its listings
  // then queue records on that directory's watch too.
  bool has_watched_parent(int wd, const std::filesystem::path& path) const;
  // After lost records: walks every recursive root again.
  void rewatch_roots();
  // Forgets the watched names of the directory of `wd` that its listing no longer holds.
  void forget_unlisted(int wd, const std::vector<ListedEntry>& entries);
  // Delivers Create for an entry a walk listed in a new directory, unless done already.
  void report_created(int wd, const ListedEntry& entry, const std::filesystem::path& path);
  // A directory created or moved in below a recursive watch.
  void add_watch_by_event(const DirectoryAddition& addition);
  // A directory created a moment ago that is not at its name any more: if it was renamed, its
  // contents are still new under the new name, which the queued records tell.
  void follow_new_directory(const DirectoryAddition& addition);
  // Takes back an addition queued again to follow a rename, unless a rename took it along.
  void drop_if_not_moved(const DirectoryAddition& addition);
  // inotify_rm_watch of descriptors the table let go; one the kernel already dropped counts as
  // removed, and one the table holds again (the directory was found again before its watch
  // went) is kept. The first other failure is returned, after trying them all.
  varnel_util::Expected<void, varnel_util::IoError> remove_descriptors(
      const std::vector<int>& wds) const;
  // Runs the caller's handler on this thread. Hazard: a handler that called watch or unwatch
  // would wait for a reply that only this thread can give, and deadlock the loop; the watcher
  // refuses such calls with an error instead (see INotifyWatcher).
  void deliver(EventResult result) { event_handler_.handle_event(std::move(result)); }
  bool stopping() const { return stop_->load(std::memory_order_relaxed); }

  bool running_ = true;
  Poller poll_;
  std::shared_ptr<Waker> event_loop_waker_;
  Sender<EventLoopMsg> event_loop_tx_;
  Receiver<EventLoopMsg> event_loop_rx_;
  std::optional<INotifyFd> inotify_;
  EventHandler event_handler_;
  WatchTable table_;
  EventTranslator translator_;
  ListingEchoes listing_echoes_;
  PendingWatchChanges pending_;
  ReadBackoff read_backoff_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  // When moves still waiting for their other end are taken for moves out, if the queue is
  // empty then; unset while none waits.
  std::optional<std::chrono::steady_clock::time_point> settle_moves_at_;
  std::function<void(const std::filesystem::path&)> before_watching_listed_;
  // How long moves wait for their other end after the queue was first read empty: far longer
  // than a rename takes between its two records, even when the renaming thread is preempted
  // between them on a busy machine.
  static constexpr std::chrono::milliseconds kMoveOutGrace{20};
  // One read takes up to this much of the kernel queue: a burst is read in large batches. Left
  // uninitialised, its pages become resident only once a read fills them.
  static constexpr std::size_t kReadBufferSize = 64 * 1024;
  std::unique_ptr<std::byte[]> read_buffer_ = std::make_unique_for_overwrite<std::byte[]>(kReadBufferSize);
  std::vector<RawEvent> raw_events_;
  // Records held back while their directory is in the middle of a rename, in order.
  std::vector<RawEvent> in_flight_;
  std::vector<ostrel_types::Event> events_;
  // One lister for every walk: its buffer is kept for the next directory.
  walk::DirectoryListing listing_ = make_directory_listing();
};

}  // namespace ostrel::inotify

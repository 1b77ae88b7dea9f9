#pragma once
// The state and the work of the fanotify loop thread. Everything here belongs to that thread
// once it runs; other threads reach it only through the message channel and the waker.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fanotify/directory_cache.hpp"
#include "fanotify/fanotify_fd.hpp"
#include "fanotify/filesystem_marks.hpp"
#include "fanotify/kernel_ignore_marker.hpp"
#include "fanotify/messages.hpp"
#include "fanotify/outside_ignore_marks.hpp"
#include "fanotify/read_gathering.hpp"
#include "fanotify/records.hpp"
#include "fanotify/roots.hpp"
#include "fanotify/translate.hpp"
#include "inotify/poller.hpp"
#include "inotify/read_backoff.hpp"
#include "inotify/sys.hpp"
#include "inotify/waker.hpp"
#include "ostrel/channel.hpp"
#include "ostrel/error.hpp"
#include "ostrel/event_handler.hpp"
#include "varnel_util/expected.hpp"
#include "walk/directory_listing.hpp"

namespace ostrel::fanotify {

using inotify::Poller;
using inotify::Token;
using inotify::Waker;

inline constexpr Token kFanotifyToken = 0;
inline constexpr Token kWakerToken = 1;

class EventLoop {
 public:
  static varnel_util::Expected<std::unique_ptr<EventLoop>, Error> create(
      FanotifyFd group, EventHandler event_handler);


  const Sender<LoopMessage>& sender() const { return sender_; }
  const std::shared_ptr<Waker>& waker() const { return waker_; }

  // Starts the thread "ostrel fanotify loop", which owns the loop from then on and is not
  // joined. Gives the thread's id.
  static varnel_util::Expected<std::thread::id, varnel_util::IoError> run(
      std::unique_ptr<EventLoop> loop);

  // Marks the root's filesystem (once per filesystem): from then on its changes are reported.
  varnel_util::Expected<void, Error> add_root(const std::filesystem::path& path,
                                              RecursiveMode mode);
  varnel_util::Expected<void, Error> remove_root(const std::filesystem::path& path);

 private:
  EventLoop(Poller poller, std::shared_ptr<Waker> waker, FanotifyFd group,
            EventHandler event_handler,
            std::pair<Sender<LoopMessage>, Receiver<LoopMessage>> channel);

  void thread_main();
  void handle_messages();
  // Reads and translates one batch of the kernel queue.
  void handle_records();
  // Reads and translates one batch; false when there was nothing to read.
  bool read_batch();
  // Reads once and appends the records to `parsed_`; false when there were none.
  bool read_records();
  static constexpr int kMaxLookaheadReads = 8;
  // A look-ahead read for a gone directory's record: reads once, and if the queue is empty,
  // waits for the record once per batch (see the definition for why it may not be queued yet).
  bool read_ahead_for_gone_directory(bool& waited);
  static constexpr std::chrono::milliseconds kGoneDirectoryWait{50};
  void deliver(EventResult result) { event_handler_.handle_event(std::move(result)); }
  // Lists the marked directories a move brought into a root and reports what was made in them
  // while their records were dropped.
  void report_moved_in();
  // A read that began at `read_started` found the queue empty, or took all of it.
  void note_drained(std::chrono::system_clock::time_point read_started);

  bool running_ = true;
  Poller poller_;
  std::shared_ptr<Waker> waker_;
  Sender<LoopMessage> sender_;
  Receiver<LoopMessage> receiver_;
  FanotifyFd group_;  // closing it removes every mark at once
  EventHandler event_handler_;
  FilesystemMarks marks_;
  KernelIgnoreMarker ignore_marker_;
  OutsideIgnoreMarks outside_marks_;
  Roots roots_;
  DirectoryCache cache_;
  RecordTranslator translator_;
  inotify::ReadBackoff read_backoff_;
  ReadGathering read_gathering_;
  static constexpr std::size_t kReadBufferSize = 64 * 1024;
  std::unique_ptr<std::byte[]> read_buffer_ =
      std::make_unique_for_overwrite<std::byte[]>(kReadBufferSize);
  // Whether the last read filled more than half the buffer: the queue is then filling faster
  // than a paused reader drains it, so the next read comes at once.
  bool last_read_was_large_ = false;
  // When a read last found the queue empty (it had records, if any, queued before then), and
  // that time as it was before the batch being translated was read: what its records say
  // happened after then, at the earliest.
  std::chrono::system_clock::time_point drained_at_ = std::chrono::system_clock::now();
  std::chrono::system_clock::time_point batch_after_ = drained_at_;
  walk::DirectoryListing listing_{&inotify::sys::getdents64};
  std::vector<std::string> listed_names_;
  // When the last listing of a moved-in directory ended, until a read begun after it has taken
  // the queue to its end (`read_through_listings_`): until then a creation record may repeat
  // what a listing reported.
  std::optional<std::chrono::system_clock::time_point> listed_at_;
  bool read_through_listings_ = false;
  ParsedRecords parsed_;
  std::vector<ostrel_types::Event> events_;
  std::vector<Root> removed_roots_;
};

}  // namespace ostrel::fanotify

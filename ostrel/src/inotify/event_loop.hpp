#pragma once
// The state and the work of the loop thread. Everything here belongs to that thread once it
// runs; other threads reach it only through the message channel and the waker.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "inotify/inotify_fd.hpp"
#include "inotify/messages.hpp"
#include "inotify/poller.hpp"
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
      InotifyFd inotify, EventHandler event_handler);

  const Sender<EventLoopMsg>& sender() const { return event_loop_tx_; }
  const std::shared_ptr<Waker>& waker() const { return event_loop_waker_; }

  // Starts the thread "ostrel inotify loop", which owns the loop from then on and is not joined.
  // Fails only when the thread cannot be started.
  static varnel_util::Expected<void, varnel_util::IoError> run(std::unique_ptr<EventLoop> loop);

  // Exposed for the loop thread and for tests that drive the loop step by step.
  void handle_messages();
  void handle_inotify();
  varnel_util::Expected<void, Error> add_watch(const std::filesystem::path& path,
                                               bool is_recursive, bool watch_self);
  varnel_util::Expected<void, Error> remove_watch(const std::filesystem::path& path,
                                                  bool remove_recursive);
  bool running() const { return running_; }

 private:
  EventLoop(Poller poll, std::shared_ptr<Waker> waker, InotifyFd inotify,
            EventHandler event_handler);
  EventLoop(Poller poll, std::shared_ptr<Waker> waker, InotifyFd inotify,
            EventHandler event_handler,
            std::pair<Sender<EventLoopMsg>, Receiver<EventLoopMsg>> channel);

  void event_loop_thread();
  void handle_event(Token token);
  // `known_is_dir` comes from a walk that already saw the entry; otherwise it is read.
  varnel_util::Expected<void, Error> add_single_watch(const std::filesystem::path& path,
                                                      bool is_recursive, bool watch_self,
                                                      std::optional<bool> known_is_dir);
  // inotify_rm_watch, where a descriptor the kernel already dropped counts as removed.
  varnel_util::Expected<void, varnel_util::IoError> remove_descriptor(int wd) const;
  varnel_util::Expected<void, Error> remove_all_watches();
  void deliver(EventResult result) { event_handler_.handle_event(std::move(result)); }

  bool running_ = true;
  Poller poll_;
  std::shared_ptr<Waker> event_loop_waker_;
  Sender<EventLoopMsg> event_loop_tx_;
  Receiver<EventLoopMsg> event_loop_rx_;
  std::optional<InotifyFd> inotify_;
  EventHandler event_handler_;
  WatchTable table_;
  EventTranslator translator_;
  // One read takes at most this much of the kernel queue (room for at least one record with
  // the longest name).
  std::array<std::byte, 1024> read_buffer_{};
};

}  // namespace ostrel::inotify

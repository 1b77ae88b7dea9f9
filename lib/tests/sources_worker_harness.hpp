#pragma once
// Runs one source worker on a runtime of its own, with the two queues it sends into, and lets a
// test read what comes out of them.
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "sources/workers.hpp"
#include "sources_test_support.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel/config.hpp"
#include "varnel_rt/race.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_rt/time.hpp"

namespace varnel::sources::test_support {

using Worker = varnel_rt::Task<SourceResult> (*)(std::shared_ptr<Config>, ErrorSender, EventSender);
using QueuedEvent = std::pair<varnel_events::Event, varnel_events::Priority>;

class SourceHarness {
 public:
  explicit SourceHarness(std::size_t event_capacity = 4096, std::size_t error_capacity = 64)
      : event_queue_(varnel_rt::priority::bounded<varnel_events::Event, varnel_events::Priority>(
            event_capacity)),
        error_queue_(varnel_rt::mpsc::bounded<RuntimeError>(error_capacity)) {}
  ~SourceHarness() { stop(); }
  SourceHarness(const SourceHarness&) = delete;
  SourceHarness& operator=(const SourceHarness&) = delete;

  // Starts the worker with copies of the senders; the harness keeps its own.
  void start(Worker worker) {
    worker_ = runtime_.spawn(worker(config, error_queue_.first, event_queue_.first));
  }

  // Aborts the worker and waits until it has ended.
  void stop() {
    if (!worker_.valid()) return;
    worker_.abort();
    (void)runtime_.block_on(worker_.join());
    worker_ = {};
  }

  // How the worker ended, once it ends by itself; nothing if it is still running at the deadline.
  std::optional<varnel_util::Expected<SourceResult, varnel_rt::JoinError>> wait_for_end(
      Clock::duration patience = kPatience) {
    auto joined = runtime_.block_on(join_within(worker_, patience));
    if (joined) worker_ = {};
    return joined;
  }

  // The next queued event (highest priority first), or nothing within `patience`.
  std::optional<QueuedEvent> next_event(Clock::duration patience = kPatience) {
    auto got = runtime_.block_on(event_queue_.second.recv_until(Clock::now() + patience));
    if (!got.is_item()) return std::nullopt;
    return std::move(got).take_entry();
  }

  std::optional<RuntimeError> next_error(Clock::duration patience = kPatience) {
    return runtime_.block_on(recv_within(error_queue_.second, patience));
  }

  // Puts an event into the queue as another source would.
  bool offer(varnel_events::Event event, varnel_events::Priority priority) {
    return static_cast<bool>(event_queue_.first.try_send(std::move(event), priority));
  }

  // Waits until the event queue holds at least `count` events. The queue has no notification for
  // this, so it looks again after short pauses until the deadline.
  bool wait_until_queued(std::size_t count) {
    const auto give_up = deadline();
    while (event_queue_.first.len() < count) {
      if (Clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Closes a queue by dropping its receiving end.
  void drop_event_receiver() { auto gone = std::move(event_queue_.second); }
  void drop_error_receiver() { auto gone = std::move(error_queue_.second); }

  std::shared_ptr<Config> config = std::make_shared<Config>();

 private:
  static varnel_rt::Task<std::optional<RuntimeError>> recv_within(const ErrorReceiver& receiver,
                                                                  Clock::duration patience) {
    auto receiving = receiver.recv();
    auto timing = varnel_rt::sleep_for(patience);
    auto first = co_await varnel_rt::race(std::move(receiving), std::move(timing));
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    co_return std::nullopt;
  }

  static varnel_rt::Task<std::optional<varnel_util::Expected<SourceResult, varnel_rt::JoinError>>>
  join_within(const varnel_rt::JoinHandle<SourceResult>& worker, Clock::duration patience) {
    auto joining = worker.join();
    auto timing = varnel_rt::sleep_for(patience);
    auto first = co_await varnel_rt::race(std::move(joining), std::move(timing));
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    co_return std::nullopt;
  }

  // First: everything below is made on it and must go before it.
  varnel_rt::Runtime runtime_{2};
  std::pair<EventSender, EventReceiver> event_queue_;
  std::pair<ErrorSender, ErrorReceiver> error_queue_;
  varnel_rt::JoinHandle<SourceResult> worker_;
};

}  // namespace varnel::sources::test_support

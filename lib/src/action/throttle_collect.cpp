#include "action/throttle_collect.hpp"

#include <chrono>

#include "library_log_targets.hpp"
#include "varnel_log/log.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {
// What "no deadline" reads as in the log's `maxtime` field: a wait of 2^64 - 1 seconds, the
// largest a duration of whole unsigned 64-bit seconds holds, which is how readers of the log
// know it. The wait itself has no timer at all (Clock::time_point::max() below); this text is
// only what the field shows.
constexpr std::string_view kUnboundedWait = "18446744073709551615s";

using varnel_events::Event;
using varnel_events::Priority;
using Clock = varnel_rt::Clock;
using OptionalBatch = std::optional<std::vector<Event>>;

// No batch: the queue is closed, whatever was collected is dropped.
CollectResult no_batch() { return OptionalBatch{}; }

enum class Verdict { Accept, Discard };

// Decides on one received event. Filter errors go to the error queue (waiting for room); a closed
// error queue becomes the critical error.
varnel_rt::Task<varnel_util::Expected<Verdict, CriticalError>> judge(const Config& config,
                                                                     const ErrorSender& errors,
                                                                     const Event& event,
                                                                     Priority priority) {
  if (priority == Priority::Urgent) {
    VARNEL_LOG(Trace, kActionWorkerLogTarget, "urgent event, by-passing filters");
    co_return Verdict::Accept;
  }
  if (event.is_empty()) {
    VARNEL_LOG(Trace, kActionWorkerLogTarget, "empty event, by-passing filters");
    co_return Verdict::Accept;
  }
  auto checked = config.filterer.check_event(event, priority);
  if (!checked) {
    VARNEL_LOG(Trace, kActionWorkerLogTarget, "filter errored on event",
               varnel_log::display("err", checked.error()));
    auto sent = co_await errors.send(std::move(checked).error());
    if (!sent) co_return varnel_util::unexpected(CriticalError::error_channel_send(ErrorSendError(std::move(sent).error())));
    co_return Verdict::Discard;
  }
  if (!*checked) {
    VARNEL_LOG(Trace, kActionWorkerLogTarget, "filter rejected event");
    co_return Verdict::Discard;
  }
  VARNEL_LOG(Trace, kActionWorkerLogTarget, "filter passed event");
  co_return Verdict::Accept;
}

// The collection itself. File-local, as Verdict is: its coroutine frame holds verdicts, and the
// frame of a coroutine with external linkage must hold no file-local type (gcc's
// -Wsubobject-linkage, which fires once this source is compiled in a unity build).
varnel_rt::Task<CollectResult> collect_batch(std::shared_ptr<Config> config, EventReceiver& events,
                                             ErrorSender errors, Clock::time_point last) {
  if (events.is_closed()) {
    VARNEL_LOG(Trace, kActionWorkerLogTarget, "events channel closed, stopping");
    co_return no_batch();
  }
  std::vector<Event> set;
  while (true) {
    // Clock::time_point::max() is the queue's wait without a timer.
    Clock::time_point deadline = Clock::time_point::max();
    if (set.empty()) {
      VARNEL_LOG(Trace, kActionWorkerLogTarget, "nothing in set, waiting forever for next event");
      VARNEL_LOG(Trace, kActionWorkerLogTarget, "waiting for event",
                 varnel_log::Field{"maxtime", std::string(kUnboundedWait)});
    } else {
      const auto now = Clock::now();
      const auto throttle = config->throttle.get();
      const auto elapsed = now - last;
      const auto maxtime = elapsed >= throttle ? Clock::duration::zero()
                                               : std::chrono::duration_cast<Clock::duration>(throttle - elapsed);
      if (maxtime == Clock::duration::zero()) {
        VARNEL_LOG(Trace, kActionWorkerLogTarget, "out of throttle on recycle");
        co_return CollectResult(std::move(set));
      }
      VARNEL_LOG(Trace, kActionWorkerLogTarget, "waiting for event",
                 varnel_log::debug("maxtime", maxtime));
      deadline = now + maxtime;
    }

    auto received = co_await events.recv_until(deadline);
    // A closed queue wins over whatever this wait brought: an exit request must not deliver
    // the events that were still queued.
    if (events.is_closed()) {
      VARNEL_LOG(Trace, kActionWorkerLogTarget, "events channel closed during timeout, stopping");
      co_return no_batch();
    }
    if (received.is_timeout()) {
      VARNEL_LOG(Trace, kActionWorkerLogTarget, "timed out, cycling");
      continue;
    }
    if (received.is_closed()) co_return no_batch();

    auto [event, priority] = std::move(received).take_entry();
    VARNEL_LOG(Trace, kActionWorkerLogTarget, "got event", varnel_log::debug("event", event),
               varnel_log::debug("priority", priority));
    auto verdict = co_await judge(*config, errors, event, priority);
    if (!verdict) co_return varnel_util::unexpected(std::move(verdict).error());
    if (*verdict == Verdict::Discard) continue;

    if (set.empty()) {
      VARNEL_LOG(Trace, kActionWorkerLogTarget, "event is the first, resetting throttle window");
      last = Clock::now();
    }
    set.push_back(std::move(event));
    if (priority == Priority::Urgent) {
      VARNEL_LOG(Trace, kActionWorkerLogTarget, "urgent event, by-passing throttle");
      co_return CollectResult(std::move(set));
    }
    const auto elapsed = Clock::now() - last;
    if (elapsed < config->throttle.get()) {
      VARNEL_LOG(Trace, kActionWorkerLogTarget, "still within throttle window, cycling",
                 varnel_log::debug("elapsed", elapsed));
      continue;
    }
    co_return CollectResult(std::move(set));
  }
}

}  // namespace

// Lazy like every task: nothing is collected before the returned task is first resumed.
varnel_rt::Task<CollectResult> throttle_collect(std::shared_ptr<Config> config,
                                                EventReceiver& events, ErrorSender errors,
                                                Clock::time_point last) {
  return collect_batch(std::move(config), events, std::move(errors), last);
}

}  // namespace varnel

/*
 * Waits for room in a queue and turns a refused send into the next kind of error: a refused event
 * becomes a runtime error, a refused runtime error becomes a critical one.
 */
#include "sources/queue_sends.hpp"

#include <utility>

namespace varnel::sources {

varnel_rt::Task<SendOutcome> report_error(const ErrorSender& errors, RuntimeError error) {
  auto sent = co_await errors.send(std::move(error));
  if (!sent) co_return varnel_util::unexpected(CriticalError(ErrorSendError(std::move(sent).error())));
  co_return SendOutcome();
}

varnel_rt::Task<SendOutcome> send_event_waiting(const ErrorSender& errors,
                                                const EventSender& events,
                                                varnel_events::Event event,
                                                varnel_events::Priority priority,
                                                varnel_util::StaticText ctx) {
  auto sent = co_await events.send(std::move(event), priority);
  if (sent) co_return SendOutcome();
  // The failed send hands back the event with its priority, so the report carries both.
  auto [refused, refused_priority] = std::move(sent).error().into_inner();
  RuntimeError closed = RuntimeError::event_channel_send(
      ctx, EventSendError{std::move(refused), refused_priority});
  // A delivered report counts as success, so the caller carries on.
  co_return co_await report_error(errors, std::move(closed));
}

}  // namespace varnel::sources

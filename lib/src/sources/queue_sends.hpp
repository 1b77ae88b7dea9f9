#pragma once
// Waiting sends that the sources share: reporting a runtime error, and queueing an event with a
// report when the event queue is closed.
#include "varnel/detail/channels.hpp"
#include "varnel/error.hpp"
#include "varnel_events/event.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/static_text.hpp"

namespace varnel::sources {

using SendOutcome = varnel_util::Expected<void, CriticalError>;

// Sends `error` to the error queue, waiting while it is full. A closed queue ends the caller
// with CriticalError::ErrorChannelSend holding the unsent error.
varnel_rt::Task<SendOutcome> report_error(const ErrorSender& errors, RuntimeError error);

// Sends the event, waiting while the queue is full. When the event queue is closed, the refused
// event goes back as RuntimeError::EventChannelSend with `ctx` to the error queue,
// as `report_error` does.
varnel_rt::Task<SendOutcome> send_event_waiting(const ErrorSender& errors,
                                                const EventSender& events,
                                                varnel_events::Event event,
                                                varnel_events::Priority priority,
                                                varnel_util::StaticText ctx);

}  // namespace varnel::sources

/*
 * Builds the tagged event for a signal, picks its priority from the same signal and passes both to
 * the waiting send that the sources share.
 */
#include "sources/signal/signal_event.hpp"

#include <utility>

#include "sources/log_targets.hpp"
#include "varnel_log/log.hpp"

namespace varnel::sources::signal {

using varnel_events::Priority;
using varnel_events::Source;
using varnel_events::Tag;
using varnel_signals::Signal;

varnel_events::Event signal_event(Signal signal) {
  varnel_events::Event event;
  event.tags.push_back(Tag::source(signal == Signal::Interrupt ? Source::Keyboard : Source::Os));
  event.tags.push_back(Tag::signal(signal));
  return event;
}

Priority signal_priority(Signal signal) {
  // For example, Terminate gives Urgent although its event is tagged Os, while Quit gives High.
  return signal == Signal::Interrupt || signal == Signal::Terminate ? Priority::Urgent
                                                                     : Priority::High;
}

varnel_rt::Task<SendOutcome> send_event(const ErrorSender& errors, const EventSender& events,
                                        Signal signal) {
  varnel_events::Event event = signal_event(signal);
  VARNEL_LOG(Trace, kSignalLogTarget, "processed signal into event", varnel_log::debug("event", event));
  // The priority is worked out from the signal, not from the event, so moving the event in the
  // same call cannot affect it.
  co_return co_await send_event_waiting(errors, events, std::move(event), signal_priority(signal),
                                        "signals");
}

}  // namespace varnel::sources::signal

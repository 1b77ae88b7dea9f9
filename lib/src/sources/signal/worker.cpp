// The signal source: one listener per handled Unix signal, each delivery queued as an event.
#include <array>
#include <cstddef>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "sources/log_targets.hpp"
#include "sources/signal/signal_event.hpp"
#include "sources/signal/signal_table.hpp"
#include "sources/workers.hpp"
#include "varnel_log/log.hpp"
#include "varnel_rt/signal.hpp"

namespace varnel::sources {

varnel_rt::Task<SourceResult> signal_worker(std::shared_ptr<Config> config, ErrorSender errors,
                                            EventSender events) {
  (void)config;  // accepted for symmetry with the other sources; no setting applies here
  VARNEL_LOG(Debug, kSignalLogTarget, "launching unix signal worker");

  // Creating a listener replaces the signal's default action (ending the process); the runtime
  // keeps it replaced after the listeners are dropped on the way out, so a second signal during
  // the shutdown that the first one started does not kill the process.
  std::vector<varnel_rt::SignalListener> listeners;
  listeners.reserve(signal::kListenedSignals.size());
  for (const signal::ListenedSignal& listened : signal::kListenedSignals) {
    VARNEL_LOG(Trace, kSignalLogTarget, "listening for unix signal",
               varnel_log::display("kind", listened.name));
    auto listener = varnel_rt::SignalListener::create(listened.number);
    if (!listener) {
      co_return varnel_util::unexpected(
          CriticalError::io_error(listened.registration_error, std::move(listener).error()));
    }
    listeners.push_back(std::move(*listener));
  }
  std::array<varnel_rt::SignalListener*, signal::kListenedSignals.size()> listening{};
  for (std::size_t i = 0; i < listeners.size(); ++i) listening[i] = &listeners[i];
  const std::span<varnel_rt::SignalListener* const> all_listeners(listening);

  // A fresh random starting listener for every wait: with several signals pending at once, a
  // signal that keeps arriving cannot starve the others.
  std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> first_checked(0, listening.size() - 1);

  for (;;) {
    const std::size_t start = first_checked(random);
    const std::size_t index = co_await varnel_rt::recv_any(all_listeners, start);
    const varnel_signals::Signal received = signal::kListenedSignals[index].signal;
    VARNEL_LOG(Debug, kSignalLogTarget, "received unix signal", varnel_log::debug("sig", received));
    auto sent = co_await signal::send_event(errors, events, received);
    if (!sent) co_return sent;
  }
}

}  // namespace varnel::sources

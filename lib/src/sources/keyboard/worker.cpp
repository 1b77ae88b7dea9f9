// The keyboard source: while `keyboard_events` is on, one detached reader of standard input
// reports its end.
#include <optional>
#include <utility>

#include "sources/keyboard/stdin_reader.hpp"
#include "sources/workers.hpp"
#include "varnel_rt/oneshot.hpp"
#include "varnel_rt/spawn.hpp"

namespace varnel::sources {

varnel_rt::Task<SourceResult> keyboard_worker(std::shared_ptr<Config> config, ErrorSender errors,
                                              EventSender events) {
  ConfigWatched subscription = config->watch();
  // Present while a reader was started and not yet told to stop. A reader that reached end of
  // input has ended on its own but leaves this present, so that a repeated "on" starts no
  // second reader; switching off and on again starts a fresh one.
  std::optional<varnel_rt::OneshotSender<varnel_util::Unit>> close_reader;

  for (;;) {
    co_await subscription.next();
    const bool enabled = config->keyboard_events.get();
    if (enabled && !close_reader) {
      auto [close_sender, close_receiver] = varnel_rt::oneshot<varnel_util::Unit>();
      close_reader.emplace(std::move(close_sender));
      // Detached: dropping the handle leaves the reader running; nobody looks at its outcome.
      auto reader = keyboard::watch_stdin(errors, events, std::move(close_receiver));
      varnel_rt::spawn(std::move(reader));
    } else if (!enabled && close_reader) {
      auto close_sender = std::move(*close_reader);
      close_reader.reset();
      (void)close_sender.send(varnel_util::Unit{});  // fails when the reader has already ended
    }
  }
}

}  // namespace varnel::sources

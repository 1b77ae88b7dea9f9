/*
 * Turns a signal into text: name() gives the spelling of its kind, and render_debug() writes that
 * name, followed by the number in brackets when the signal is a custom one.
 */
#include "varnel_signals/signal.hpp"

#include "varnel_text/debug.hpp"

namespace varnel_signals {

std::string_view name(Signal::Kind kind) {
  switch (kind) {
    case Signal::Kind::Hangup: return "Hangup";
    case Signal::Kind::ForceStop: return "ForceStop";
    case Signal::Kind::Interrupt: return "Interrupt";
    case Signal::Kind::Quit: return "Quit";
    case Signal::Kind::Terminate: return "Terminate";
    case Signal::Kind::User1: return "User1";
    case Signal::Kind::User2: return "User2";
    case Signal::Kind::Custom: return "Custom";
  }
  // Reached only by a value outside the enumerators, since every case returns.
  return "Custom";
}

void render_debug(std::string& out, const Signal& signal) {
  varnel_text::TupleWriter writer(out, name(signal.kind()));
  if (const auto number = signal.custom_number()) writer.field(*number);
  writer.finish();
}

}  // namespace varnel_signals

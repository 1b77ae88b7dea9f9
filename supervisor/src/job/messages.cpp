/*
 * Renders controls and their messages as debug text. The name comes from the alternative's type at
 * compile time, and the visitor then picks one of three shapes by payload: a record for a signal
 * with a grace, a tuple for a lone signal, the bare name for the rest.
 */
#include "varnel_supervisor/job/messages.hpp"

#include <string_view>
#include <type_traits>

#include "varnel_text/debug.hpp"

namespace varnel_supervisor {
namespace {

// The chain ends in a plain else, so a type it does not list compiles and is named
// `UnsetErrorHandler`. A new alternative of Control needs its own branch before that one.
template <class Alternative>
constexpr std::string_view control_name() {
  using namespace control;
  if constexpr (std::is_same_v<Alternative, Start>) return "Start";
  else if constexpr (std::is_same_v<Alternative, Stop>) return "Stop";
  else if constexpr (std::is_same_v<Alternative, GracefulStop>) return "GracefulStop";
  else if constexpr (std::is_same_v<Alternative, TryRestart>) return "TryRestart";
  else if constexpr (std::is_same_v<Alternative, TryGracefulRestart>) return "TryGracefulRestart";
  else if constexpr (std::is_same_v<Alternative, ContinueTryGracefulRestart>)
    return "ContinueTryGracefulRestart";
  else if constexpr (std::is_same_v<Alternative, Signal>) return "Signal";
  else if constexpr (std::is_same_v<Alternative, Delete>) return "Delete";
  else if constexpr (std::is_same_v<Alternative, NextEnding>) return "NextEnding";
  else if constexpr (std::is_same_v<Alternative, SyncFunc>) return "SyncFunc";
  else if constexpr (std::is_same_v<Alternative, AsyncFunc>) return "AsyncFunc";
  else if constexpr (std::is_same_v<Alternative, SetSyncSpawnHook>) return "SetSyncSpawnHook";
  else if constexpr (std::is_same_v<Alternative, SetAsyncSpawnHook>) return "SetAsyncSpawnHook";
  else if constexpr (std::is_same_v<Alternative, UnsetSpawnHook>) return "UnsetSpawnHook";
  else if constexpr (std::is_same_v<Alternative, SetSyncErrorHandler>) return "SetSyncErrorHandler";
  else if constexpr (std::is_same_v<Alternative, SetAsyncErrorHandler>)
    return "SetAsyncErrorHandler";
  else return "UnsetErrorHandler";
}

}  // namespace

void control::render_debug(std::string& out, const Control& value) {
  std::visit(
      [&out](const auto& alternative) {
        using Alternative = std::decay_t<decltype(alternative)>;
        // Depends on the type alone, so it is a constant although the visited value is not.
        constexpr auto name = control_name<Alternative>();
        // Selects by member, not by type: GracefulStop and TryGracefulRestart match. Another
        // control with a `grace` would land here too and must then also have a `signal`.
        if constexpr (requires { alternative.grace; }) {
          varnel_text::RecordWriter(out, name)
              .field("signal", alternative.signal)
              .field("grace", alternative.grace)
              .finish();
        } else if constexpr (std::is_same_v<Alternative, control::Signal>) {
          // A Signal holding `custom(10)` gives `Signal(Custom(10))`.
          varnel_text::TupleWriter(out, name).field(alternative.signal).finish();
        } else {
          // Callables have no rendering of their own: the name says what was sent.
          out += name;
        }
      },
      value);
}

// `done` shows the flag as it is at this moment, so the same message renders differently once it
// is raised.
void render_debug(std::string& out, const ControlMessage& message) {
  varnel_text::RecordWriter(out, "ControlMessage")
      .field("control", message.control)
      .field("done", message.done)
      .finish();
}

}  // namespace varnel_supervisor

/*
 * Represents a process's end or change of state as one of six alternatives, each a small struct
 * that carries a code or signal only where there is one. The static factories wrap such a struct
 * in ProcessEnd, and render_debug takes it apart again by visiting the variant. Alternatives are
 * told apart by type, so two that hold the same number stay different.
 */
#pragma once
// How a process ended.
//
//   ProcessEnd::success(), ProcessEnd::exit_error(2), ProcessEnd::exit_signal(Signal::Terminate)
//
// The numbers of ExitError, ExitStop and Exception are non-zero (zero would mean success).
#include <cstdint>
#include <string>
#include <variant>

#include "varnel_signals/signal.hpp"
#include "varnel_util/tagged_variant.hpp"

namespace varnel_events {

namespace detail {
struct EndSuccess { friend bool operator==(EndSuccess, EndSuccess) = default; };
struct EndExitError {
  // 64 bits wide, unlike the stop and exception codes, so that a value such as -9000000000 fits.
  std::int64_t code;
  friend bool operator==(EndExitError, EndExitError) = default;
};
struct EndExitSignal {
  varnel_signals::Signal signal;
  friend bool operator==(EndExitSignal, EndExitSignal) = default;
};
struct EndExitStop {
  std::int32_t code;
  friend bool operator==(EndExitStop, EndExitStop) = default;
};
struct EndException {
  std::int32_t code;
  friend bool operator==(EndException, EndException) = default;
};
struct EndContinued { friend bool operator==(EndContinued, EndContinued) = default; };
}  // namespace detail

class ProcessEnd
    : public varnel_util::TaggedVariant<detail::EndSuccess, detail::EndExitError,
                                         detail::EndExitSignal, detail::EndExitStop,
                                         detail::EndException, detail::EndContinued> {
 public:
  using Success = detail::EndSuccess;
  using ExitError = detail::EndExitError;
  using ExitSignal = detail::EndExitSignal;
  using ExitStop = detail::EndExitStop;
  using Exception = detail::EndException;
  using Continued = detail::EndContinued;

  // Left implicit so that each factory below can return a bare alternative and have it converted.
  template <varnel_util::AlternativeOf<Value> Alternative>
  constexpr ProcessEnd(Alternative alternative) : TaggedVariant(Value(alternative)) {}

  static constexpr ProcessEnd success() { return Success{}; }
  // The code is stored as passed, so a caller has to turn zero into success() beforehand.
  static constexpr ProcessEnd exit_error(std::int64_t code) { return ExitError{code}; }
  static constexpr ProcessEnd exit_signal(varnel_signals::Signal signal) { return ExitSignal{signal}; }
  static constexpr ProcessEnd exit_stop(std::int32_t code) { return ExitStop{code}; }
  static constexpr ProcessEnd exception(std::int32_t code) { return Exception{code}; }
  static constexpr ProcessEnd continued() { return Continued{}; }

  // Equal means the same alternative with the same payload: exit_stop(5) differs from
  // exception(5).
  friend bool operator==(const ProcessEnd&, const ProcessEnd&) = default;
};

// Success, ExitError(1), ExitSignal(Terminate), ExitStop(19), Exception(5), Continued
void render_debug(std::string& out, const ProcessEnd& end);

}  // namespace varnel_events

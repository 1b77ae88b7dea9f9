#pragma once
// How the action handler asks the action worker to end.
#include <chrono>
#include <string>
#include <variant>

#include "varnel_signals/signal.hpp"

namespace varnel {

struct QuitManner {
  // Stop at once; jobs are told nothing.
  struct Abort {
    friend bool operator==(const Abort&, const Abort&) = default;
  };
  // Stop every known job with `signal` and `grace`, wait for them, then stop.
  struct Graceful {
    varnel_signals::Signal signal;
    std::chrono::nanoseconds grace;
    friend bool operator==(const Graceful&, const Graceful&) = default;
  };

  std::variant<Abort, Graceful> manner;

  static QuitManner abort() { return QuitManner{Abort{}}; }
  static QuitManner graceful(varnel_signals::Signal signal, std::chrono::nanoseconds grace) {
    return QuitManner{Graceful{signal, grace}};
  }
  friend bool operator==(const QuitManner&, const QuitManner&) = default;
};

// Abort / Graceful { signal: Terminate, grace: 2s }
void render_debug(std::string& out, const QuitManner& manner);

}  // namespace varnel

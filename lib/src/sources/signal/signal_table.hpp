#pragma once
// The Unix signals the signal source listens for, in the order their listeners are created.
#include <csignal>
#include <string_view>
#include <array>

#include "varnel_signals/signal.hpp"
#include "varnel_util/static_text.hpp"

namespace varnel::sources::signal {

struct ListenedSignal {
  std::string_view name;                // the log field `kind`
  int number;                           // the Unix signal
  varnel_signals::Signal signal;        // what the event carries
  varnel_util::StaticText registration_error;  // the `about` text when the listener cannot be made
};

inline constexpr std::array<ListenedSignal, 6> kListenedSignals{{
    {"hangup", SIGHUP, varnel_signals::Signal::Hangup, "setting hangup signal listener"},
    {"interrupt", SIGINT, varnel_signals::Signal::Interrupt, "setting interrupt signal listener"},
    {"quit", SIGQUIT, varnel_signals::Signal::Quit, "setting quit signal listener"},
    {"terminate", SIGTERM, varnel_signals::Signal::Terminate, "setting terminate signal listener"},
    {"user_defined1", SIGUSR1, varnel_signals::Signal::User1, "setting user_defined1 signal listener"},
    {"user_defined2", SIGUSR2, varnel_signals::Signal::User2, "setting user_defined2 signal listener"},
}};

}  // namespace varnel::sources::signal

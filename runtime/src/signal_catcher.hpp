#pragma once
// What keeps a runtime's signals caught: a registration per signal that any listener of the
// runtime ever asked for, held until the runtime is destroyed, and a thread of the runtime's own
// in which those signals are unblocked.
//
// Why both: dropping the last listener of a signal would bring its default action back, and a
// program that quits on a signal drops its listeners while it shuts down, so a second signal in
// that window would kill it. And a program may block the signals in every thread from its first
// instruction (so one that arrives before anything listens stays pending instead of ending the
// process); the receiving thread then takes them once a listener exists, and only then.
#include <memory>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace boost::asio {
class io_context;
}

namespace varnel_rt::detail {

class SignalCatcher {
 public:
  explicit SignalCatcher(boost::asio::io_context& io);
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;
  // Ends the receiving thread first, then drops the registrations and puts back what each
  // signal had before: the earlier dispositions come back only once no thread of the runtime
  // accepts the signals any more.
  ~SignalCatcher();

  // Saves the signal's disposition in place, once per runtime. Must come before the first
  // handler of the runtime for this signal is installed (before a listener's registration).
  void hold(int signal_number);

  // Keeps `signal_number` caught for the runtime's lifetime, with system calls that a delivery
  // interrupts restarted, and has the receiving thread accept it. Idempotent.
  varnel_util::Expected<void, varnel_util::IoError> keep(int signal_number);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnel_rt::detail

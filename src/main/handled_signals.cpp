#include "handled_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace varnel_program {

void block_handled_signals() noexcept {
  sigset_t handled;
  ::sigemptyset(&handled);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) ::sigaddset(&handled, signal);
  // Cannot fail with a valid set and SIG_BLOCK.
  ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
}

}  // namespace varnel_program

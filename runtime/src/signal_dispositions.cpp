/*
 * Keeps one process-wide table, indexed by signal number, of holder counts and saved dispositions.
 * The hold that raises a count from 0 fills its entry, and the release that brings it back to 0
 * reinstalls it, so each hold needs one matching release. A single mutex covers the count together
 * with the sigaction call, so a last release and a new first hold cannot interleave.
 */
#include "signal_dispositions.hpp"

#include <signal.h>

#include <array>
#include <mutex>

namespace varnel_rt::detail {
namespace {

struct Saved {
  int holders = 0;
  struct sigaction disposition {};
};

struct Registry {
  std::mutex mutex;
  std::array<Saved, NSIG> signals{};
};

Registry& registry() {
  // Never destroyed: a runtime may release its signals during static destruction.
  static Registry* const instance = new Registry();
  return *instance;
}

bool valid(int signal_number) { return signal_number > 0 && signal_number < NSIG; }

}  // namespace

void hold_disposition(int signal_number) {
  if (!valid(signal_number)) return;
  Registry& all = registry();
  std::lock_guard lock(all.mutex);
  Saved& saved = all.signals[static_cast<std::size_t>(signal_number)];
  // With two holders only the step from 0 to 1 saves; saving again at 1 to 2 could record the
  // first runtime's handler.
  if (saved.holders++ == 0) ::sigaction(signal_number, nullptr, &saved.disposition);
}

void make_restartable(int signal_number) {
  if (!valid(signal_number)) return;
  Registry& all = registry();
  std::lock_guard lock(all.mutex);
  struct sigaction installed {};
  if (::sigaction(signal_number, nullptr, &installed) != 0) return;
  if ((installed.sa_flags & SA_SIGINFO) == 0 &&
      (installed.sa_handler == SIG_DFL || installed.sa_handler == SIG_IGN)) {
    return;
  }
  if ((installed.sa_flags & SA_RESTART) != 0) return;
  installed.sa_flags |= SA_RESTART;
  ::sigaction(signal_number, &installed, nullptr);
}

void release_disposition(int signal_number) {
  if (!valid(signal_number)) return;
  Registry& all = registry();
  std::lock_guard lock(all.mutex);
  Saved& saved = all.signals[static_cast<std::size_t>(signal_number)];
  // An unmatched release stops here, so the count never goes negative.
  if (saved.holders == 0) return;
  if (--saved.holders == 0) ::sigaction(signal_number, &saved.disposition, nullptr);
}

}  // namespace varnel_rt::detail

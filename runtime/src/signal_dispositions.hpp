#pragma once
// What the process had installed for a signal before any runtime of it caught the signal: saved
// when the first runtime takes the signal, put back when the last one lets it go. Without this
// the handler's removal leaves the default action behind, and a program's own handler, or its
// SIG_IGN, is lost (a later SIGUSR1 would then end the process).
//
// Process-wide and thread-safe: several runtimes (two `varnel::run` calls at once) share one
// saved disposition per signal.

namespace varnel_rt::detail {

// Counts one more holder of the signal; the first one saves the disposition in place now. Must be
// called before the runtime installs its own handler.
void hold_disposition(int signal_number);

// Adds SA_RESTART to the handler installed now, so that a delivery does not make another thread's
// blocking read or write fail with EINTR. Call after the runtime's handler is installed.
void make_restartable(int signal_number);

// Counts one holder less; the last one puts the saved disposition back. Call after the runtime's
// handler is removed.
void release_disposition(int signal_number);

}  // namespace varnel_rt::detail

#pragma once
// The six signals the program answers by quitting, kept from their default action for the whole
// life of the process.

namespace varnel_program {

// Blocks SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1 and SIGUSR2 in the calling thread. Called
// first thing in main, before any other thread exists, so every thread inherits the mask: a
// signal that arrives before the library listens (or after it stopped) stays pending instead of
// ending the process. The runtime's signal listeners take them in a thread of their own.
void block_handled_signals() noexcept;

}  // namespace varnel_program

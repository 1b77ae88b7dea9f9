#pragma once
// The plain entry point, for programs that do not write coroutines:
//
//   varnel::Config config;
//   config.set_pathset({"/srv/data"}).on_action([](varnel::Handler h) { ...; return h; });
//   std::jthread watcher([&](std::stop_token stop) {
//     const varnel::RunResult ended = varnel::run(config, stop);
//     if (!ended) std::fprintf(stderr, "%s\n", varnel_text::display_string(ended.error()).c_str());
//   });
//   ...
//   watcher.request_stop();   // from any thread
//
// For events and nothing else, varnel::watch (varnel/watch.hpp) starts a watcher in one call.
//
// `run` builds a runtime of its own, starts the library on it, blocks until the library ends and
// returns how it ended. The Config is shared, not copied: setters called on the caller's copy
// while `run` blocks reach the running library.
#include <cstddef>
#include <stop_token>
#include <string>

#include "varnel/config.hpp"
#include "varnel/error.hpp"
#include "varnel_util/expected.hpp"

namespace varnel {

// Why the library ended without an error.
enum class RunEnd {
  // The action handler asked to quit (Handler::quit), or the error handler asked for a graceful
  // end (CriticalError::Exit).
  Quit,
  // The stop token passed to `run` was triggered.
  Stopped,
};

// "Quit" / "Stopped"
void render_debug(std::string& out, RunEnd end);

// How the library ended: a RunEnd, or the critical error that ended it.
using RunResult = varnel_util::Expected<RunEnd, CriticalError>;

struct RunOptions {
  // Worker threads of the runtime; 0 means one per hardware thread.
  std::size_t threads = 0;
  // True: while `run` runs, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1 and SIGUSR2 are caught for
  // the whole process and reach the action handler as events (none of them ends the process
  // then); when `run` returns, what the process had installed for them before (its own handler,
  // SIG_IGN or the default) is back. Other threads' blocking reads and writes are restarted, not
  // failed with EINTR. False: the library installs no signal handler at all.
  bool catch_signals = true;
};

// Blocks until the library ends. A stop requested through `stop` (before or during the run)
// ends it at once: events not yet handed to the action handler are dropped, and a handler that
// is running is cancelled at its next wait. Must not be called from inside a runtime task.
[[nodiscard]] RunResult run(const Config& config, std::stop_token stop = {},
                            RunOptions options = {});

}  // namespace varnel

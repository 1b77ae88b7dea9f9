// Watches the paths given on the command line with the inotify backend and prints every event,
// one line each, until the process gets SIGINT or SIGTERM (or another signal the library
// catches: SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2).
//
//   watch_inotify /srv/data /etc/myapp
#include <cstdio>
#include <string>

#include "varnel/run.hpp"
#include "varnel_text/debug.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 2;
  }

  varnel::Config config;
  // Native (inotify) is the default backend; the call only makes the choice visible.
  config.set_file_watcher(varnel::Watcher::native());
  // Directories are watched recursively; directories created later are watched too.
  config.set_pathset(std::vector<std::string>(argv + 1, argv + argc));

  // Called once per batch of events (50 ms by default), on a runtime thread. It must return
  // quickly: the next batch waits for it.
  config.on_action([](varnel::Handler handler) {
    for (const varnel_events::Event& event : *handler.events) {
      std::printf("%s\n", varnel_text::debug_string(event).c_str());
    }
    std::fflush(stdout);
    // Signals arrive as events like any other; the first one ends the program.
    if (!handler.signals().empty()) handler.quit();
    return handler;
  });

  // Blocks until the handler quits; returns why the library ended.
  const varnel::RunResult ended = varnel::run(config);
  if (!ended) {
    std::fprintf(stderr, "varnel failed: %s\n", varnel_text::display_string(ended.error()).c_str());
    return 1;
  }
  return 0;
}

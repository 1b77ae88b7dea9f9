// Runs the library on a thread of its own and stops it from the main thread: the way to embed
// a watcher in a program that has its own main loop. Events are printed until standard input
// reaches its end (press Ctrl-D), then the watcher is stopped and the program says how it ended.
// The watcher leaves the process's signals alone (catch_signals = false), so Ctrl-C ends the
// program at once, as it does without a watcher.
//
//   stop_from_thread /srv/data
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "varnel/run.hpp"
#include "varnel_text/debug.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 2;
  }

  // The Config is a set of shared cells: this copy and the library's see the same values, so
  // setters called here while the library runs take effect at once.
  varnel::Config config;
  config.on_action([](varnel::Handler handler) {
    for (const varnel_events::Event& event : *handler.events) {
      std::printf("%s\n", varnel_text::debug_string(event).c_str());
    }
    std::fflush(stdout);
    return handler;
  });

  varnel::RunResult ended = varnel::RunEnd::Quit;
  // std::jthread hands the thread a stop token, and request_stop() triggers it from any thread.
  std::jthread watcher([&config, &ended](std::stop_token stop) {
    ended = varnel::run(config, stop, varnel::RunOptions{.catch_signals = false});
  });

  // A live change: the paths are installed while the library already runs.
  config.set_pathset(std::vector<std::string>(argv + 1, argv + argc));

  for (std::string line; std::getline(std::cin, line);) {
  }
  watcher.request_stop();
  watcher.join();

  if (!ended) {
    std::fprintf(stderr, "varnel failed: %s\n", varnel_text::display_string(ended.error()).c_str());
    return 1;
  }
  std::printf("ended: %s\n", varnel_text::debug_string(*ended).c_str());
  return 0;
}

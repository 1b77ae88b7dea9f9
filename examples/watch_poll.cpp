// Watches the paths given on the command line by scanning them once a second, comparing file
// contents as well as modification times, and prints every event until a signal arrives.
//
// Polling works where inotify does not (network and FUSE filesystems, trees larger than the
// inotify watch limit). Each scan reads every entry's metadata; with content comparison it also
// reads every regular file in full, so it suits small trees whose files may be rewritten within
// the same second without changing size.
//
//   watch_poll /mnt/share/config
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "varnel/run.hpp"
#include "varnel_text/debug.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 2;
  }

  varnel::Config config;
  config.set_file_watcher(varnel::Watcher::poll(1s).with_compare_contents());
  config.set_pathset(std::vector<std::string>(argv + 1, argv + argc));
  config.on_action([](varnel::Handler handler) {
    for (const varnel_events::Event& event : *handler.events) {
      std::printf("%s\n", varnel_text::debug_string(event).c_str());
    }
    std::fflush(stdout);
    if (!handler.signals().empty()) handler.quit();
    return handler;
  });

  // Errors that do not stop the library (an unreadable directory, a vanished watch root) go to
  // the error handler; the default drops them.
  config.on_error([](varnel::ErrorHook hook) {
    std::fprintf(stderr, "warning: %s\n", varnel_text::display_string(hook.error).c_str());
  });

  const varnel::RunResult ended = varnel::run(config);
  if (!ended) {
    std::fprintf(stderr, "varnel failed: %s\n", varnel_text::display_string(ended.error()).c_str());
    return 1;
  }
  return 0;
}

// The shortest way to watch: one call, one callback per event. Prints each change as its kind
// and path until standard input gives a line or ends (Enter, Ctrl-D); the watcher stops when its
// handle goes out of scope. Errors such as a path that cannot be watched go to standard error.
//
//   watch_one_call /srv/data
#include <cstdio>
#include <string>

#include "varnel/all.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
    return 2;
  }
  varnel::Watching watching = varnel::watch(argv[1], [](const varnel::Event& event) {
    std::string line = event.kind() ? varnel_text::debug_string(*event.kind()) : "?";
    for (const auto& path : event.paths()) line += " " + varnel_text::debug_string(path);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  std::getchar();
}

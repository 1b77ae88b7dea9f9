// Prints the changes under a directory, leaving out version-control internals and editor swap
// files, and quits once a file with a given name is created or changed.
//
//   filter_and_quit ~/project DONE
//
// Shows two things: a filter made from a lambda, and an asynchronous action handler (a
// coroutine that may wait without holding up the library's threads).
#include <cstdio>
#include <filesystem>
#include <string>

#include "varnel/filter/fn_filterer.hpp"
#include "varnel/run.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_text/debug.hpp"

namespace {

// True for paths inside a ".git" directory (or the directory itself) and for the files editors
// keep beside the one being edited: vim's .swp/.swx/.swo and "4913" probe, and "name~" backups.
bool is_noise(const std::filesystem::path& path) {
  for (const auto& component : path) {
    if (component == ".git") return true;
  }
  const std::string name = path.filename().string();
  const std::string extension = path.extension().string();
  return extension == ".swp" || extension == ".swx" || extension == ".swo" || name == "4913" ||
         (!name.empty() && name.back() == '~');
}

// Every path an event carries.
template <class Visit>
void for_each_path(const varnel_events::Event& event, Visit visit) {
  for (const varnel_events::Tag& tag : event.tags) {
    if (const auto* path = tag.get_if<varnel_events::Tag::Path>()) visit(path->path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIRECTORY QUIT-FILE-NAME\n", argv[0]);
    return 2;
  }
  const std::string quit_name = argv[2];

  varnel::Config config;
  config.set_pathset({std::filesystem::path(argv[1])});

  // Keeps an event unless one of its paths is noise. Runs for every event, on a runtime thread:
  // it must be quick and must not block. The name shows in the configuration's debug rendering.
  config.set_filterer(varnel::filter_fn("skip .git and editor files",
                                        [](const varnel_events::Event& event) {
                                          bool noise = false;
                                          for_each_path(event, [&](const auto& path) {
                                            noise = noise || is_noise(path);
                                          });
                                          return !noise;
                                        }));

  // An asynchronous handler returns a task; the library awaits it before the next batch. A
  // task may co_await the runtime's timers, queues and joins; it must not block the thread
  // (no sleep, no blocking read), since the thread runs other tasks of the library too.
  config.on_action_return([quit_name](varnel::Handler handler) -> varnel::ActionReturn {
    return [](varnel::Handler handler, std::string quit_name) -> varnel_rt::Task<varnel::Handler> {
      for (const varnel_events::Event& event : *handler.events) {
        std::printf("%s\n", varnel_text::debug_string(event).c_str());
        for_each_path(event, [&](const std::filesystem::path& path) {
          if (path.filename() == quit_name) handler.quit();
        });
      }
      if (!handler.signals().empty()) handler.quit();
      std::fflush(stdout);
      co_return handler;
    }(std::move(handler), quit_name);
  });

  const varnel::RunResult ended = varnel::run(config);
  if (!ended) {
    std::fprintf(stderr, "varnel failed: %s\n", varnel_text::display_string(ended.error()).c_str());
    return 1;
  }
  std::printf("quit after %s\n", quit_name.c_str());
  return 0;
}

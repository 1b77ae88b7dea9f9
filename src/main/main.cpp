// The varnel program: watches the paths listed in "paths.txt" and prints every event.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "batch_output.hpp"
#include "handled_signals.hpp"
#include "library_end.hpp"
#include "path_file.hpp"
#include "path_lines.hpp"
#include "path_list_reader.hpp"
#include "watcher_choice.hpp"
#include "varnel/varnel.hpp"
#include "varnel_rt/mpsc.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_text/debug.hpp"
#include "varnel_util/broken_invariant.hpp"

namespace {

using varnel_program::LibraryEnd;
using varnel_program::PathListOutcome;

// What the main routine waits for, in whichever order they come: the path list, read, and the
// end of the library.
using Milestone = std::variant<PathListOutcome, LibraryEnd>;

struct ProgramEnd {
  int status = 0;
  std::optional<std::string> error_line;  // without its "\n"
};

// Prints the batch and asks the library to quit when it carries a signal. `quit_requested` is
// raised before the request, so the end it causes is known to be the asked-for one.
varnel::Handler print_batch(varnel::Handler handler, std::atomic<bool>& quit_requested) {
  const bool quitting = !handler.signals().empty();
  varnel_program::write_batch(STDERR_FILENO, *handler.events, quitting);
  if (quitting) {
    quit_requested.store(true);
    handler.quit();
  }
  return handler;
}

varnel_rt::Task<void> report_end(varnel::MainHandle main_task,
                                 varnel_rt::mpsc::UnboundedSender<Milestone> milestones) {
  LibraryEnd ended = co_await main_task.join();
  (void)milestones.try_send(Milestone(std::in_place_index<1>, std::move(ended)));
}

// The library starts first, so its signal listeners answer a signal at any point, even while
// the path list blocks (a FIFO without a writer); the list is then read beside it.
varnel_rt::Task<ProgramEnd> watch_listed_paths() {
  const auto watcher = varnel_program::watcher_from_environment(std::getenv(varnel_program::kWatcherVariable));
  if (!watcher) co_return ProgramEnd{1, "Error: " + watcher.error()};
  auto quit_requested = std::make_shared<std::atomic<bool>>(false);
  auto created = varnel::Varnel::create(
      [quit_requested](varnel::Handler handler) { return print_batch(std::move(handler), *quit_requested); });
  // Creation cannot fail with the default settings.
  if (!created) {
    varnel_util::broken_invariant("creating the library failed: " + created.error().display());
  }
  const std::shared_ptr<varnel::Varnel> library = *created;
  if (!watcher->is_native()) library->config->set_file_watcher(*watcher);

  auto [milestones_in, milestones] = varnel_rt::mpsc::unbounded<Milestone>();
  varnel_rt::spawn(report_end(library->mainf(), milestones_in));
  varnel_program::read_path_list_in_background(
      varnel_program::kPathFileName, [sender = milestones_in](PathListOutcome read) mutable {
        (void)sender.try_send(Milestone(std::in_place_index<0>, std::move(read)));
      });

  for (;;) {
    std::optional<Milestone> next = co_await milestones.recv();
    // Not reached: this routine holds a sender itself, so the queue never closes under it.
    if (!next) co_return ProgramEnd{1, "Error: the library ended without a result"};
    if (auto* read = std::get_if<0>(&*next)) {
      if (!*read) {
        // The library is dropped without waiting for it.
        std::string line = "Error: ";
        varnel_text::debug_append(line, read->error());
        co_return ProgramEnd{1, std::move(line)};
      }
      library->config->set_pathset(varnel_program::lines_naming_paths(std::move(**read)));
      continue;
    }
    if (auto failure = varnel_program::library_failure(std::get<1>(*next), quit_requested->load())) {
      co_return ProgramEnd{1, "Error: " + *failure};
    }
    co_return ProgramEnd{};
  }
}

std::unique_ptr<varnel_rt::Runtime> build_runtime() {
  try {
    return std::make_unique<varnel_rt::Runtime>();
  } catch (const std::exception&) {
    varnel_util::broken_invariant("Failed building the Runtime");
  }
}

}  // namespace

int main() {
  varnel_program::block_handled_signals();
  // One malloc arena for every thread. With an arena per runtime thread, memory freed in one
  // arena is not reused by the others, and under steady churn the resident set crept upwards
  // for as long as the program ran; with one arena it stays at the tree's size.
  (void)::mallopt(M_ARENA_MAX, 1);
  // Never destroyed: see the end of main.
  varnel_rt::Runtime& runtime = *build_runtime().release();
  const ProgramEnd end = runtime.block_on(watch_listed_paths());
  if (end.error_line) varnel_program::write_to_stderr(*end.error_line + "\n");
  // The process ends without shutting the runtime down: a worker thread may be inside a blocking
  // backend call (adding a large tree), and joining it would hold the exit until that call
  // returns. Everything printed went out unbuffered; _exit skips the static destructors, which
  // must not run while those threads may still use them. The kernel frees the watches.
  ::_exit(end.status);
}

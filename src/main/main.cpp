// The varnel program: watches the paths listed in "paths.txt" and prints every event.
#include <malloc.h>
#include <signal.h>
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
#include "limit_warnings.hpp"
#include "path_file.hpp"
#include "path_list_reader.hpp"
#include "watcher_choice.hpp"
#include "varnel/varnel.hpp"
#include "varnel_rt/mpsc.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_text/debug.hpp"
#include "varnel_util/broken_invariant.hpp"
#include "varnel_util/expected.hpp"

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

// What the program's callbacks share with its main routine.
struct ProgramState {
  // Raised before the program asks the library to quit, so the end it causes is known to be
  // the asked-for one.
  std::atomic<bool> quit_requested{false};
  // Standard error failed for good (a full device, a closed pipe): the run cannot keep its
  // promise to print every event, so it ends with status 1, saying nothing more.
  std::atomic<bool> output_failed{false};
  varnel_program::LimitWarnings limit_warnings;
};

// Prints the batch and asks the library to quit when it carries a signal, or when it could not
// be printed.
varnel::Handler print_batch(varnel::Handler handler, ProgramState& state) {
  const bool quitting = !handler.signals().empty();
  const bool printed = varnel_program::write_batch(STDERR_FILENO, *handler.events, quitting);
  if (!printed) state.output_failed.store(true);
  if (quitting || !printed) {
    state.quit_requested.store(true);
    handler.quit();
  }
  return handler;
}

// A limit that ends the watching of a tree part-way is told once; other errors stay silent.
void warn_about_limits(const varnel::ErrorHook& hook, ProgramState& state) {
  auto line = state.limit_warnings.warning_for(hook.error);
  if (line && !varnel_program::write_to_stderr(*line + "\n")) state.output_failed.store(true);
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
  auto state = std::make_shared<ProgramState>();
  auto created = varnel::Varnel::create(
      [state](varnel::Handler handler) { return print_batch(std::move(handler), *state); });
  // Creation cannot fail with the default settings.
  if (!created) {
    varnel_util::broken_invariant("creating the library failed: " + created.error().display());
  }
  const std::shared_ptr<varnel::Varnel> library = *created;
  library->config->on_error([state](varnel::ErrorHook hook) { warn_about_limits(hook, *state); });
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
      library->config->set_pathset(std::move(**read));
      continue;
    }
    if (auto failure = varnel_program::library_failure(std::get<1>(*next), state->quit_requested.load())) {
      co_return ProgramEnd{1, "Error: " + *failure};
    }
    if (state->output_failed.load()) co_return ProgramEnd{1, std::nullopt};
    co_return ProgramEnd{};
  }
}

constexpr std::size_t kRuntimeThreads = 1;

// Building fails for want of descriptors (its poller and wake-up descriptor) or threads: an
// ordinary limit of the process, not a broken invariant, so it is told as an error.
varnel_util::Expected<std::unique_ptr<varnel_rt::Runtime>, std::string> build_runtime() {
  try {
    // One thread: the program's work after the watcher's own thread (the library's event, the
    // batch, its lines, the write) is one pipeline, and a second runtime thread only passes
    // each event across cores. On 2 cores, a burst of 100,000 files cost the program 2.03 s of
    // CPU with two runtime threads and 1.45 s with one, most of the difference in wake-ups.
    return std::make_unique<varnel_rt::Runtime>(kRuntimeThreads);
  } catch (const std::exception& error) {
    return varnel_util::unexpected(std::string("cannot start the runtime: ") + error.what());
  }
}

}  // namespace

int main() {
  varnel_program::block_handled_signals();
  // One malloc arena for every thread. With an arena per runtime thread, memory freed in one
  // arena is not reused by the others, and under steady churn the resident set crept upwards
  // for as long as the program ran; with one arena it stays at the tree's size.
  (void)::mallopt(M_ARENA_MAX, 1);
  // A closed pipe on standard error is then a failed write, which ends the run with status 1,
  // instead of a signal that ends it at once.
  (void)::signal(SIGPIPE, SIG_IGN);
  auto built = build_runtime();
  if (!built) {
    (void)varnel_program::write_to_stderr("Error: " + built.error() + "\n");
    ::_exit(1);
  }
  // Never destroyed: see the end of main.
  varnel_rt::Runtime& runtime = *built->release();
  const ProgramEnd end = runtime.block_on(watch_listed_paths());
  // Nothing is left to tell if this fails: the status says it.
  if (end.error_line) (void)varnel_program::write_to_stderr(*end.error_line + "\n");
  // The process ends without shutting the runtime down: a worker thread may be inside a blocking
  // backend call (adding a large tree), and joining it would hold the exit until that call
  // returns. Everything printed went out unbuffered; _exit skips the static destructors, which
  // must not run while those threads may still use them. The kernel frees the watches.
  ::_exit(end.status);
}

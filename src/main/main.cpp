// The varnel program: watches the paths listed in "paths.txt" and prints every event.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch_output.hpp"
#include "path_file.hpp"
#include "varnel/varnel.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_text/debug.hpp"

namespace {

using varnel_util::Expected;
using varnel_util::IoError;

// Prints the batch and asks the library to quit when it carries a signal.
varnel::Handler print_batch(varnel::Handler handler) {
  const bool quitting = !handler.signals().empty();
  std::string text;
  varnel_program::render_batch(text, *handler.events, quitting);
  varnel_program::write_to_stderr(text);
  if (quitting) handler.quit();
  return handler;
}

varnel_rt::Task<Expected<void, IoError>> watch_listed_paths() {
  auto file = varnel_program::PathFile::open(varnel_program::kPathFileName);
  if (!file) co_return varnel_util::unexpected(file.error());

  auto created = varnel::Varnel::create(print_batch);
  if (!created) std::abort();  // Creation cannot fail; a failure is a broken invariant.
  const std::shared_ptr<varnel::Varnel> library = *created;
  auto main_task = library->mainf();

  // On a read error the library and its main task are dropped without waiting for them.
  auto lines = file->read_lines();
  if (!lines) co_return varnel_util::unexpected(lines.error());
  library->config->set_pathset(*lines);

  // How the library ended is not reported: every end is a normal exit of the program.
  auto ended = co_await main_task.join();
  (void)ended;
  co_return Expected<void, IoError>{};
}

}  // namespace

int main() {
  Expected<void, IoError> outcome;
  {
    // Tasks still running when the routine returns are dropped with the runtime.
    varnel_rt::Runtime runtime;
    outcome = runtime.block_on(watch_listed_paths());
  }
  if (!outcome) {
    std::string line = "Error: ";
    varnel_text::debug_append(line, outcome.error());
    line += '\n';
    varnel_program::write_to_stderr(line);
    return 1;
  }
  return 0;
}

/*
 * Unwraps the outcome of the main task layer by layer: a join error first, then the critical error
 * inside the result, then a success that no quit request caused. Only the middle layer needs its
 * text built up here, from the message and the cause it carries.
 */
#include "library_end.hpp"

#include <cerrno>

#include "ostrel/inotify_limits.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_program {
namespace {

bool is_too_many_open_files(const ostrel::Error& error) {
  const auto* io = error.kind.get_if<ostrel::ErrorKind::Io>();
  return io && io->error.code() == EMFILE;
}

std::string critical_error_text(const varnel::CriticalError& error,
                                const std::function<bool()>& instance_limit_met) {
  std::string text = error.display();
  if (const auto* init = error.get_if<varnel::CriticalError::FsWatcherInit>()) {
    const ostrel::Error& cause = init->err.source_error();
    // The probe runs only once the cause is known to be EMFILE; if it then finds room, the
    // system's own text is used.
    if (is_too_many_open_files(cause) && instance_limit_met()) {
      text += ": the inotify instance limit is reached (";
      ostrel::describe_inotify_limit(text, ostrel::kInotifyInstanceLimit,
                                     ostrel::read_inotify_limit(ostrel::kInotifyInstanceLimit));
      text += ")";
    } else {
      text += ": " + cause.display();
    }
  } else if (const auto* elevated = error.get_if<varnel::CriticalError::Elevated>()) {
    text += ": " + elevated->err.display();
  }
  return text;
}

}  // namespace

std::optional<std::string> library_failure(const LibraryEnd& end, bool quit_requested,
                                           const std::function<bool()>& instance_limit_met) {
  if (!end) return varnel::CriticalError::main_task_join(end.error()).display();
  const varnel::MainResult& result = *end;
  // A critical error counts even after a quit request, so the flag is consulted only for a
  // successful result.
  if (!result) return critical_error_text(result.error(), instance_limit_met);
  if (!quit_requested) return std::string("the library stopped without a quit request");
  return std::nullopt;
}

}  // namespace varnel_program

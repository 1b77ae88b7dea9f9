#include "library_end.hpp"

#include "varnel_text/debug.hpp"

namespace varnel_program {
namespace {

std::string critical_error_text(const varnel::CriticalError& error) {
  std::string text = error.display();
  if (const auto* init = error.get_if<varnel::CriticalError::FsWatcherInit>()) {
    text += ": " + init->err.source_error().display();
  } else if (const auto* elevated = error.get_if<varnel::CriticalError::Elevated>()) {
    text += ": " + elevated->err.display();
  }
  return text;
}

}  // namespace

std::optional<std::string> library_failure(const LibraryEnd& end, bool quit_requested) {
  if (!end) return varnel::CriticalError::main_task_join(end.error()).display();
  const varnel::MainResult& result = *end;
  if (!result) return critical_error_text(result.error());
  if (!quit_requested) return std::string("the library stopped without a quit request");
  return std::nullopt;
}

}  // namespace varnel_program

/*
 * Turns the text of the environment variable into a watcher, or into an error message that quotes
 * it, by exact and case-sensitive comparison with three names.
 */
#include "watcher_choice.hpp"

#include <string_view>

#include "varnel_text/escape.hpp"

namespace varnel_program {

varnel_util::Expected<varnel::Watcher, std::string> watcher_from_environment(const char* value) {
  // Must come first: building a string_view from a null pointer is undefined.
  if (value == nullptr) return varnel::Watcher::native();
  const std::string_view chosen(value);
  if (chosen == "inotify") return varnel::Watcher::native();
  if (chosen == "fanotify") return varnel::Watcher::fanotify();
  if (chosen == "auto") return varnel::Watcher::automatic();
  std::string message = std::string(kWatcherVariable) + " must be inotify, fanotify or auto, not ";
  // Quoted with escapes: the value comes from outside and may hold anything.
  varnel_text::append_quoted_path(message, chosen);
  return varnel_util::unexpected(std::move(message));
}

}  // namespace varnel_program

#pragma once
// The "Warning: " lines for limits that end the watching of a tree part-way. Without them the
// program keeps running as if the whole tree were watched, and the user never learns that
// changes below the point where watching stopped go unseen.
#include <atomic>
#include <optional>
#include <string>

#include "varnel/error.hpp"

namespace varnel_program {

// Turns the library's runtime errors into warning lines, each kind once per run: the inotify
// watch limit (the kernel refused a watch with ENOSPC), and running out of descriptors while
// listing a directory (EMFILE for the process, ENFILE for the system). Every other error gives
// nothing. Safe to call from several threads.
class LimitWarnings {
 public:
  // The line without its "\n", the first time a kind of limit is met; nothing otherwise.
  std::optional<std::string> warning_for(const varnel::RuntimeError& error);

 private:
  std::atomic<bool> watch_limit_warned_{false};
  std::atomic<bool> descriptor_limit_warned_{false};
};

// The same texts, for a given path and facts (what warning_for prints).
std::string watch_limit_warning(const std::string& quoted_path, const std::string& limit_text);
std::string descriptor_limit_warning(const std::string& quoted_path, int error_code);

}  // namespace varnel_program

#pragma once
// The roots as their user spelled them, for a backend that works on another form of them.
//
// Every backend reports a path as the root given to `watch`, joined with the entry below it:
// watching "src" gives "src/main.cpp", watching "/srv//data/" gives "/srv//data/f". A kernel
// backend resolves a root into a form of its own (joined onto the working directory at the time
// of `watch`, and for fanotify also made lexically normal), and the paths it builds start with
// that form. This puts the spelling the user gave back in front of what lies below it, in
// events and in errors alike:
//
//   spellings.add("/home/u/src", "src");
//   spellings.restore("/home/u/src/lib/a.cpp");   // "src/lib/a.cpp"
//
// Shared by the caller's thread (add, remove) and the backend's thread (restore). A backend
// whose roots were all given in its own form pays one atomic load per result.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ostrel/error.hpp"
#include "ostrel/event_handler.hpp"

namespace ostrel::core {

class RootSpellings {
 public:
  // Paths at or below `form` are reported below `given` from now on. Gives back the spelling
  // `form` had before, for `put_back` when the watch fails. Nothing is recorded when the two
  // are the same text.
  std::optional<std::filesystem::path> add(const std::filesystem::path& form,
                                           const std::filesystem::path& given);
  // Undoes `add`: `form` is spelled as `previous`, or as itself when there is none.
  void put_back(const std::filesystem::path& form, std::optional<std::filesystem::path> previous);
  // After an unwatch: `form` is spelled as itself again.
  void remove(const std::filesystem::path& form) { put_back(form, std::nullopt); }

  // `path` with the longest recorded form that it starts with (component by component) replaced
  // by that form's spelling; unchanged when none matches.
  std::filesystem::path restore(const std::filesystem::path& path) const;
  // The same for every path of an event or an error.
  void restore(EventResult& result) const;
  void restore(Error& error) const;

  // A handler that restores each result's paths, then passes it to `handler`.
  static EventHandler restoring(std::shared_ptr<const RootSpellings> spellings, EventHandler handler);

 private:
  void restore_paths(std::vector<std::filesystem::path>& paths) const;

  mutable std::shared_mutex mutex_;
  // Keyed by the form without trailing separators.
  std::map<std::string, std::filesystem::path, std::less<>> spellings_;
  std::atomic<bool> any_{false};
};

}  // namespace ostrel::core

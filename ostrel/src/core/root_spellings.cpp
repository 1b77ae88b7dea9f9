#include "core/root_spellings.hpp"

#include <mutex>
#include <string_view>
#include <utility>

namespace ostrel::core {

namespace fs = std::filesystem;

namespace {

// The form as a key: trailing separators dropped ("/" stays), so "/r/" and "/r" match alike.
std::string key_of(const fs::path& form) {
  std::string key = form.native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// `given` with `rest` appended as what lies below it: a separator goes in unless `given`
// already ends with one. The working directory given as the empty path is "." itself, so that
// no event names the empty path.
fs::path joined(const fs::path& given, std::string_view rest) {
  if (rest.empty()) return given.empty() ? fs::path(".") : given;
  std::string text = given.native();
  if (!text.empty() && text.back() != '/') text += '/';
  text += rest;
  return fs::path(std::move(text));
}

}  // namespace

std::optional<fs::path> RootSpellings::add(const fs::path& form, const fs::path& given) {
  std::unique_lock lock(mutex_);
  std::string key = key_of(form);
  std::optional<fs::path> previous;
  if (auto found = spellings_.find(key); found != spellings_.end()) previous = found->second;
  if (form.native() == given.native()) {
    spellings_.erase(key);
  } else {
    spellings_.insert_or_assign(std::move(key), given);
  }
  any_.store(!spellings_.empty(), std::memory_order_release);
  return previous;
}

void RootSpellings::put_back(const fs::path& form, std::optional<fs::path> previous) {
  std::unique_lock lock(mutex_);
  if (previous) {
    spellings_.insert_or_assign(key_of(form), std::move(*previous));
  } else {
    spellings_.erase(key_of(form));
  }
  any_.store(!spellings_.empty(), std::memory_order_release);
}

fs::path RootSpellings::restore(const fs::path& path) const {
  if (!any_.load(std::memory_order_acquire)) return path;
  std::shared_lock lock(mutex_);
  const std::string_view text = path.native();
  // The longest prefix that ends at a component boundary and is a recorded form: the path
  // itself first, then each prefix that a separator follows.
  for (std::size_t end = text.size();;) {
    std::string_view prefix = text.substr(0, end);
    if (prefix.empty() && !text.empty() && text.front() == '/') prefix = "/";
    if (!prefix.empty()) {
      if (auto found = spellings_.find(prefix); found != spellings_.end()) {
        std::string_view rest = text.substr(prefix.size());
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        return joined(found->second, rest);
      }
    }
    if (end == 0) return path;
    end = text.rfind('/', end - 1);
    if (end == std::string_view::npos) return path;
  }
}

void RootSpellings::restore_paths(std::vector<fs::path>& paths) const {
  for (fs::path& path : paths) path = restore(path);
}

void RootSpellings::restore(Error& error) const {
  if (any_.load(std::memory_order_acquire)) restore_paths(error.paths);
}

void RootSpellings::restore(EventResult& result) const {
  if (!any_.load(std::memory_order_acquire)) return;
  if (result) {
    restore_paths(result->paths);
  } else {
    restore_paths(result.error().paths);
  }
}

EventHandler RootSpellings::restoring(std::shared_ptr<const RootSpellings> spellings,
                                      EventHandler handler) {
  return EventHandler([spellings = std::move(spellings),
                       handler = std::move(handler)](EventResult result) mutable {
    spellings->restore(result);
    handler.handle_event(std::move(result));
  });
}

}  // namespace ostrel::core

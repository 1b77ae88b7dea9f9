#include "sources/fs/normalise.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace varnel::sources::fs {
namespace {

// True when the rules below would give back the same text: at most one leading separator,
// and no empty, "." or ".." component. Backends report paths like this almost always, so the
// common case costs one scan and no allocation.
bool already_normal(std::string_view text) {
  if (text.starts_with('/')) text.remove_prefix(1);
  if (text.empty()) return true;
  for (;;) {
    const std::size_t end = text.find('/');
    const std::string_view component = text.substr(0, end);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string_view::npos) return true;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::filesystem::path normalise_lexically(std::filesystem::path path) {
  if (already_normal(path.native())) return path;
  const bool rooted = path.has_root_directory();
  std::vector<std::string> components;
  for (const std::filesystem::path& component : path.relative_path()) {
    const std::string& text = component.native();
    if (text.empty() || text == ".") continue;  // "" comes from a trailing separator
    if (text == "..") {
      // Above the start of a relative path there is still somewhere to go: "../w" names another
      // directory than "w". Above "/" there is not.
      if (!components.empty() && components.back() != "..") {
        components.pop_back();
      } else if (!rooted) {
        components.push_back(text);
      }
      continue;
    }
    components.push_back(text);
  }
  // A relative path that comes back to where it started is the working directory itself.
  if (!rooted && components.empty() && !path.empty()) return std::filesystem::path(".");
  std::string normalised = rooted ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) normalised += '/';
    normalised += components[i];
  }
  return std::filesystem::path(std::move(normalised));
}

}  // namespace varnel::sources::fs

#include "sources/fs/normalise.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "varnel_util/path_components.hpp"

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
  // The components as every comparison sees them, then folded further for display: a leading
  // "." goes, and ".." takes away the name before it. Folding ".." would be wrong where a path
  // is compared or looked up (the name before it may be a link); here it only shapes the text
  // of a path the backend reported, which names no link to follow.
  const bool rooted = path.has_root_directory();
  std::vector<std::string_view> components;
  varnel_util::PathComponentReader reader(path.native());
  while (const auto component = reader.next()) {
    if (*component == ".") continue;
    if (*component == "..") {
      // Above the start of a relative path there is still somewhere to go: "../w" names another
      // directory than "w". Above "/" there is not.
      if (!components.empty() && components.back() != ".." && components.back() != "/") {
        components.pop_back();
      } else if (!rooted) {
        components.push_back(*component);
      }
      continue;
    }
    components.push_back(*component);
  }
  // A relative path that comes back to where it started is the working directory itself.
  if (!rooted && components.empty() && !path.empty()) return std::filesystem::path(".");
  return std::filesystem::path(varnel_util::join_path_components(components));
}

}  // namespace varnel::sources::fs

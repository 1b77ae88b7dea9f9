#include "sources/fs/normalise.hpp"

#include <string>
#include <vector>

namespace varnel::sources::fs {

std::filesystem::path normalise_lexically(const std::filesystem::path& path) {
  const bool rooted = path.has_root_directory();
  std::vector<std::string> components;
  for (const std::filesystem::path& component : path.relative_path()) {
    const std::string& text = component.native();
    if (text.empty() || text == ".") continue;  // "" comes from a trailing separator
    if (text == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(text);
  }
  std::string normalised = rooted ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) normalised += '/';
    normalised += components[i];
  }
  return std::filesystem::path(std::move(normalised));
}

}  // namespace varnel::sources::fs

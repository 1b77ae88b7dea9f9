/*
 * Splits a path into components lazily, and builds the vector, the key and the ordering on that
 * one reader, so they agree on which spellings are equal. Components are views into the caller's
 * path, whose characters must outlive them.
 */
#include "varnel_util/path_components.hpp"

namespace varnel_util {

PathComponentReader::PathComponentReader(std::string_view path) noexcept
    : rest_(path), root_pending_(path.starts_with('/')), at_first_name_(!path.starts_with('/')) {}

std::optional<std::string_view> PathComponentReader::next() noexcept {
  if (root_pending_) {
    root_pending_ = false;
    return std::string_view("/");
  }
  // After the root is reported, rest_ still holds the leading slash; it yields an empty segment,
  // which is skipped.
  while (!rest_.empty()) {
    const std::size_t end = rest_.find('/');
    const std::string_view segment = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    // Set only for a relative path's first segment: "./a" keeps its ".", while "/./a" drops it.
    const bool first_name = at_first_name_;
    at_first_name_ = false;
    // An empty segment comes from a repeated, leading or trailing separator.
    if (segment.empty() || (segment == "." && !first_name)) continue;
    return segment;
  }
  return std::nullopt;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  PathComponentReader reader(path);
  while (auto component = reader.next()) components.push_back(*component);
  return components;
}

void append_component(std::string& parent, std::string_view name) {
  // The root already ends in a slash, so "/" plus "w" gives "/w", not "//w".
  if (!parent.empty() && parent.back() != '/') parent += '/';
  parent += name;
}

std::string join_path_components(std::span<const std::string_view> components) {
  std::string joined;
  for (std::string_view component : components) append_component(joined, component);
  return joined;
}

std::string path_key(std::string_view path) {
  std::string key;
  PathComponentReader reader(path);
  while (auto component = reader.next()) append_component(key, *component);
  return key;
}

int compare_path_components(std::string_view a, std::string_view b) noexcept {
  PathComponentReader a_reader(a);
  PathComponentReader b_reader(b);
  for (;;) {
    const std::optional<std::string_view> a_component = a_reader.next();
    const std::optional<std::string_view> b_component = b_reader.next();
    // The path that runs out first sorts first: "/a" precedes "/a/b".
    if (!a_component || !b_component) return a_component ? 1 : (b_component ? -1 : 0);
    if (const int order = a_component->compare(*b_component); order != 0) return order;
  }
}

}  // namespace varnel_util

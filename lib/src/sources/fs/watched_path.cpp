#include "varnel/watched_path.hpp"

#include <string_view>
#include <vector>

#include "varnel_text/debug.hpp"

namespace varnel {

namespace {

// Walks the components that equality looks at, calling `visit(component)` for each. A root
// is the component "/"; a leading "." (without root) is kept, every other "." and every empty
// segment is skipped. Returns false as soon as `visit` does.
template <class Visit>
bool for_each_component(std::string_view text, Visit visit) {
  std::size_t position = 0;
  if (!text.empty() && text.front() == '/') {
    if (!visit(std::string_view("/"))) return false;
    position = 1;
  }
  bool first_segment = position == 0;
  while (position <= text.size()) {
    std::size_t end = text.find('/', position);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(position, end - position);
    const bool leading_dot = first_segment && segment == ".";
    if (!segment.empty() && (segment != "." || leading_dot)) {
      if (!visit(segment)) return false;
    }
    first_segment = false;
    position = end + 1;
  }
  return true;
}

}  // namespace

bool operator==(const WatchedPath& a, const WatchedPath& b) {
  // Collect one side's components, then match the other side against them in order.
  std::vector<std::string_view> left;
  for_each_component(a.path_.native(), [&left](std::string_view c) {
    left.push_back(c);
    return true;
  });
  std::size_t index = 0;
  const bool all_matched = for_each_component(b.path_.native(), [&](std::string_view c) {
    if (index >= left.size() || left[index] != c) return false;
    ++index;
    return true;
  });
  return all_matched && index == left.size();
}

std::size_t hash_value(const WatchedPath& path) noexcept {
  std::size_t seed = 0;
  for_each_component(path.path().native(), [&seed](std::string_view component) {
    // Combines component hashes so that ("ab", "c") and ("a", "bc") differ.
    seed ^= std::hash<std::string_view>()(component) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
            (seed >> 2);
    return true;
  });
  return seed;
}

void render_debug(std::string& out, const WatchedPath& path) {
  varnel_text::TupleWriter(out, "WatchedPath").field(path.path()).finish();
}

void render_debug(std::string& out, const Watcher& watcher) {
  if (const auto interval = watcher.poll_interval()) {
    varnel_text::TupleWriter writer(out, "Poll");
    writer.field(*interval);
    if (watcher.compare_contents()) writer.field_rendered("compare_contents");
    writer.finish();
  } else if (watcher.is_fanotify()) {
    out += "Fanotify";
  } else if (watcher.is_automatic()) {
    out += "Automatic";
  } else {
    out += "Native";
  }
}

}  // namespace varnel

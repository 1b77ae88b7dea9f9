#pragma once
// Compact text of events for assertions: `Create(File) ["/w/x"]`, with ` tracker=7` and
// ` Rescan` when those attributes are set.
#include <string>
#include <vector>

#include "ostrel_types/event.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel_test {

inline std::string event_text(const ostrel_types::Event& event) {
  std::string out = varnel_text::debug_string(event.kind);
  out += ' ';
  varnel_text::debug_append(out, event.paths);
  if (auto tracker = event.tracker()) out += " tracker=" + std::to_string(*tracker);
  if (event.flag()) out += " Rescan";
  return out;
}

inline std::vector<std::string> event_texts(const std::vector<ostrel_types::Event>& events) {
  std::vector<std::string> texts;
  for (const auto& event : events) texts.push_back(event_text(event));
  return texts;
}

}  // namespace ostrel_test

/*
 * Builds by plain concatenation the event lines that tests compare whole with the printed output.
 * tag quotes a path through plain_quoted, and fs_event_line writes the tags in the order given.
 */
#include "expected_lines.hpp"

#include <stdexcept>

namespace varnel_e2e {

std::string plain_quoted(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  for (unsigned char byte : bytes) {
    // Bytes from 0x7f up are refused too, so a path with letters beyond ASCII throws even when it
    // is valid UTF-8.
    if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\'' || byte == '\\') {
      throw std::invalid_argument("path needs escapes; spell its rendering out: " + bytes);
    }
  }
  return '"' + bytes + '"';
}

PathTag tag(const std::filesystem::path& plain_path, std::string_view file_type) {
  // The tag owns its quoted path but only views file_type, whose text must outlive it, as a
  // literal does.
  return PathTag{plain_quoted(plain_path), file_type};
}

std::string fs_event_line(std::string_view kind, const std::vector<PathTag>& paths) {
  std::string line = "Event { tags: [Source(Filesystem), FileEventKind(";
  line += kind;
  line += ')';
  for (const PathTag& path : paths) {
    line += ", Path { path: ";
    line += path.quoted_path;
    line += ", file_type: ";
    if (path.file_type.empty()) {
      line += "None";
    } else {
      line += "Some(";
      line += path.file_type;
      line += ')';
    }
    line += " }";
  }
  line += "], metadata: {} }";
  return line;
}

std::string signal_event_line(std::string_view source, std::string_view signal) {
  std::string line = "Event { tags: [Source(";
  line += source;
  line += "), Signal(";
  line += signal;
  line += ")], metadata: {} }";
  return line;
}

}  // namespace varnel_e2e

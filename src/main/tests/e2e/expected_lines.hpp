#pragma once
// The lines the program is expected to print, spelled out so that a test reads like the output.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_e2e {

// One Path tag: a path and its file type ("File", "Dir", ...), or "" for an unknown type.
struct PathTag {
  std::string quoted_path;  // already quoted and escaped, as it is printed
  std::string_view file_type;
};

// A path made of plain characters only, quoted: "/tmp/x/a.txt". Anything that the program would
// escape is refused, so a test cannot silently expect an unescaped rendering.
std::string plain_quoted(const std::filesystem::path& path);

PathTag tag(const std::filesystem::path& plain_path, std::string_view file_type);

// Event { tags: [Source(Filesystem), FileEventKind(<kind>), Path { .. }, ...], metadata: {} }
std::string fs_event_line(std::string_view kind, const std::vector<PathTag>& paths);

// Event { tags: [Source(<source>), Signal(<signal>)], metadata: {} }
std::string signal_event_line(std::string_view source, std::string_view signal);

inline constexpr std::string_view kQuitting = "[Quitting...]";

}  // namespace varnel_e2e

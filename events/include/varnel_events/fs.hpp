#pragma once
// The type of a file an event concerns.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace varnel_events {

enum class FileType { File, Dir, Symlink, Other };

// Tested in this order, the first that holds wins: regular file, directory, symbolic link;
// anything else (including "not found" and "unknown") is Other.
FileType file_type_from(std::filesystem::file_type type);
// The same for the st_mode of a stat result.
FileType file_type_from_mode(mode_t mode);

std::string_view name(FileType type);  // "File", "Dir", "Symlink", "Other"
void render_debug(std::string& out, FileType type);

}  // namespace varnel_events

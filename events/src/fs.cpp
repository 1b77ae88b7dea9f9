/*
 * Maps the standard library's file types and raw st_mode values onto the same four kinds, and
 * gives each kind its name. Nothing here touches the disk: whether a link shows as Symlink or as
 * its target depends on how the caller obtained the type.
 */
#include "varnel_events/fs.hpp"

#include <sys/stat.h>

namespace varnel_events {

FileType file_type_from(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  if (type == file_type::regular) return FileType::File;
  if (type == file_type::directory) return FileType::Dir;
  if (type == file_type::symlink) return FileType::Symlink;
  return FileType::Other;
}

FileType file_type_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::File;
  if (S_ISDIR(mode)) return FileType::Dir;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

std::string_view name(FileType type) {
  switch (type) {
    case FileType::File: return "File";
    case FileType::Dir: return "Dir";
    case FileType::Symlink: return "Symlink";
    case FileType::Other: return "Other";
  }
  return "Other";
}

void render_debug(std::string& out, FileType type) { out += name(type); }

}  // namespace varnel_events

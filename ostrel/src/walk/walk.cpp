/*
 * Reads file metadata by path and describes walk failures as text. A WalkError carries one of two
 * causes, an I/O error or a loop back to an ancestor, set by its factory functions. The accessors
 * return null for the cause that is not held, and both renderers choose their wording by testing
 * for the I/O cause first.
 */
#include "walk/walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "varnel_text/debug.hpp"

namespace ostrel::walk {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

Metadata Metadata::from_stat(const struct stat& st) {
  Metadata metadata;
  metadata.mode = st.st_mode;
  metadata.dev = st.st_dev;
  metadata.ino = st.st_ino;
  metadata.size = static_cast<std::uint64_t>(st.st_size);
  metadata.mtime_seconds = st.st_mtim.tv_sec;
  metadata.mtime_nanoseconds = st.st_mtim.tv_nsec;
  return metadata;
}

void render_debug(std::string& out, const Metadata& metadata) {
  char mode[16];
  // The widest 32-bit value takes 11 octal digits, so with "0o" and the terminating NUL it needs
  // 14 of the 16 bytes. A regular file with permissions 644 gives "0o100644".
  std::snprintf(mode, sizeof mode, "0o%o", static_cast<unsigned>(metadata.mode));
  varnel_text::RecordWriter(out, "Metadata")
      .field_rendered("mode", mode)
      .field("dev", static_cast<std::uint64_t>(metadata.dev))
      .field("ino", static_cast<std::uint64_t>(metadata.ino))
      .field("size", metadata.size)
      .field("mtime_seconds", metadata.mtime_seconds)
      .field("mtime_nanoseconds", metadata.mtime_nanoseconds)
      .finish();
}

Expected<Metadata, IoError> read_metadata(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  // AT_FDCWD makes a relative path resolve against the current working directory. With
  // follow_links a dangling link fails with ENOENT; without it the link's own metadata is
  // returned.
  if (::fstatat(AT_FDCWD, path.c_str(), &st, flags) != 0) {
    return unexpected(IoError::last_os_error());
  }
  return Metadata::from_stat(st);
}

WalkError WalkError::io(std::optional<std::filesystem::path> path, std::size_t depth,
                        IoError error) {
  return WalkError(std::move(path), depth, Io{std::move(error)});
}

WalkError WalkError::loop(std::filesystem::path path, std::size_t depth,
                          std::filesystem::path ancestor) {
  return WalkError(std::move(path), depth, Loop{std::move(ancestor)});
}

// The pointer refers into this error's own cause, so it must not outlive the WalkError.
const IoError* WalkError::io_error() const {
  const Io* io = std::get_if<Io>(&cause_);
  return io ? &io->error : nullptr;
}

const std::filesystem::path* WalkError::loop_ancestor() const {
  const Loop* loop = std::get_if<Loop>(&cause_);
  return loop ? &loop->ancestor : nullptr;
}

std::string WalkError::display() const {
  std::string out;
  // An I/O error without a path is shown as the bare error text, since there is nothing to name
  // before it.
  if (const IoError* error = io_error()) {
    if (path_) {
      out += "cannot read ";
      varnel_text::debug_append(out, *path_);
      out += ": ";
    }
    out += error->display();
  } else {
    out += "filesystem loop: ";
    if (path_) varnel_text::debug_append(out, *path_);
    out += " leads back to ";
    // Dereferencing is sound here because the factories store either Io or Loop, so a null
    // io_error means an ancestor is present.
    varnel_text::debug_append(out, *loop_ancestor());
  }
  return out;
}

void render_debug(std::string& out, const WalkError& error) {
  // The cause is rendered into its own string first, then inserted as already rendered text, so it
  // appears as a nested value and not as a quoted string.
  std::string cause;
  if (const IoError* io = error.io_error()) {
    varnel_text::TupleWriter(cause, "Io").field(*io).finish();
  } else {
    varnel_text::TupleWriter(cause, "Loop").field(*error.loop_ancestor()).finish();
  }
  varnel_text::RecordWriter(out, "WalkError")
      .field("path", error.path())
      .field("depth", error.depth())
      .field_rendered("cause", cause)
      .finish();
}

void render_display(std::string& out, const WalkError& error) { out += error.display(); }

}  // namespace ostrel::walk

/*
 * Turns errno values and caller-supplied failures into IoError values and renders them as text. An
 * errno goes through from_errno, which picks a kind and fetches the system's wording; custom takes
 * both from the caller and stores code 0. That zero is what both renderers test to tell the two
 * sorts apart, so it must keep meaning "no system code".
 */
#include "varnel_util/io_error.hpp"

#include <cerrno>
#include <cstring>

#include "varnel_text/debug.hpp"

namespace varnel_util {
namespace {

// Codes without a case become Other. On Linux EWOULDBLOCK and ENOTSUP equal EAGAIN and EOPNOTSUPP,
// so adding them as cases would not compile.
IoErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case ENOSPC: return IoErrorKind::StorageFull;
    case EMFILE:
    case ENFILE: return IoErrorKind::TooManyOpenFiles;
    case ELOOP: return IoErrorKind::FilesystemLoop;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    default: return IoErrorKind::Other;
  }
}

// The returned pointer may refer to the local buffer, so the text is copied into a string before
// the function returns.
std::string system_message(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return std::string(strerror_r(code, buffer, sizeof buffer));
}

}  // namespace

std::string_view name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::TooManyOpenFiles: return "TooManyOpenFiles";
    case IoErrorKind::FilesystemLoop: return "FilesystemLoop";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only when the value matches none of the cases above.
  return "Other";
}

IoError IoError::from_errno(int code) { return IoError(code, kind_of(code), system_message(code)); }

// Call this straight after the failing operation, since a later library call may overwrite errno.
IoError IoError::last_os_error() { return from_errno(errno); }

IoError IoError::custom(IoErrorKind kind, std::string message) {
  return IoError(0, kind, std::move(message));
}

std::string IoError::display() const {
  std::string out;
  render_display(out, *this);
  return out;
}

void render_display(std::string& out, const IoError& error) {
  out += error.message();
  // ENOENT gets the suffix " (os error 2)"; a custom error shows its message alone.
  if (error.code() != 0) {
    out += " (os error ";
    varnel_text::append_integer(out, error.code());
    out += ')';
  }
}

// The kind goes through field_rendered so that it appears as a bare word, while field puts the
// message in quotes.
void render_debug(std::string& out, const IoError& error) {
  if (error.code() != 0) {
    varnel_text::RecordWriter(out, "Os")
        .field("code", error.code())
        .field_rendered("kind", name(error.kind()))
        .field("message", error.message())
        .finish();
  } else {
    varnel_text::RecordWriter(out, "Custom")
        .field_rendered("kind", name(error.kind()))
        .field("error", error.message())
        .finish();
  }
}

}  // namespace varnel_util

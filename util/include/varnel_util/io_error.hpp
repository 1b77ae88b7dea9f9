#pragma once
// An operating-system I/O error: the errno value, a kind derived from it and the system's text.
#include <string>
#include <string_view>

namespace varnel_util {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  Interrupted,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  StorageFull,
  TooManyOpenFiles,
  FilesystemLoop,
  BrokenPipe,
  UnexpectedEof,
  Unsupported,
  Other,
};

std::string_view name(IoErrorKind kind);

class IoError {
 public:
  // An error reported by the operating system through errno.
  static IoError from_errno(int code);
  static IoError last_os_error();
  // An error of our own making (no errno), such as invalid UTF-8 in a text file.
  static IoError custom(IoErrorKind kind, std::string message);

  // 0 when the error did not come from the operating system.
  int code() const noexcept { return code_; }
  IoErrorKind kind() const noexcept { return kind_; }
  // The system's text without the code, e.g. "No such file or directory".
  const std::string& message() const noexcept { return message_; }

  // "No such file or directory (os error 2)", or the custom message.
  std::string display() const;
  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoError(int code, IoErrorKind kind, std::string message)
      : code_(code), kind_(kind), message_(std::move(message)) {}
  int code_;
  IoErrorKind kind_;
  std::string message_;
};

// Os { code: 2, kind: NotFound, message: "No such file or directory" }, or
// Custom { kind: InvalidData, error: "stream did not contain valid UTF-8" }.
void render_debug(std::string& out, const IoError& error);
void render_display(std::string& out, const IoError& error);

}  // namespace varnel_util

#pragma once
// The backend's error: what went wrong (ErrorKind) and the paths it concerns.
//
//   return varnel_util::unexpected(ostrel::Error::watch_not_found().add_path(path));
//
// Display: the kind's message, then " about [\"/a\", \"/b\"]" when paths were added.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/channel.hpp"
#include "ostrel/config.hpp"
#include "varnel_util/io_error.hpp"
#include "varnel_util/tagged_variant.hpp"

namespace ostrel {

namespace detail {
struct GenericKind {
  std::string text;
  friend bool operator==(const GenericKind&, const GenericKind&) = default;
};
struct IoKind {
  varnel_util::IoError error;
  friend bool operator==(const IoKind&, const IoKind&) = default;
};
struct PathNotFoundKind { friend bool operator==(PathNotFoundKind, PathNotFoundKind) = default; };
struct WatchNotFoundKind { friend bool operator==(WatchNotFoundKind, WatchNotFoundKind) = default; };
struct InvalidConfigKind {
  Config config;
  friend bool operator==(const InvalidConfigKind&, const InvalidConfigKind&) = default;
};
struct MaxFilesWatchKind { friend bool operator==(MaxFilesWatchKind, MaxFilesWatchKind) = default; };
}  // namespace detail

class ErrorKind
    : public varnel_util::TaggedVariant<detail::GenericKind, detail::IoKind, detail::PathNotFoundKind,
                                         detail::WatchNotFoundKind, detail::InvalidConfigKind,
                                         detail::MaxFilesWatchKind> {
 public:
  using Generic = detail::GenericKind;            // described only by text
  using Io = detail::IoKind;                      // a failed system call or read
  using PathNotFound = detail::PathNotFoundKind;  // the path does not exist
  using WatchNotFound = detail::WatchNotFoundKind;  // unwatching a path that is not watched
  using InvalidConfig = detail::InvalidConfigKind;  // a backend rejected the configuration
  using MaxFilesWatch = detail::MaxFilesWatchKind;  // the kernel's watch limit is reached

  template <varnel_util::AlternativeOf<Value> Alternative>
  ErrorKind(Alternative&& alternative) : TaggedVariant(Value(std::forward<Alternative>(alternative))) {}

  static ErrorKind generic(std::string text) { return Generic{std::move(text)}; }
  static ErrorKind io(varnel_util::IoError error) { return Io{std::move(error)}; }
  static ErrorKind path_not_found() { return PathNotFound{}; }
  static ErrorKind watch_not_found() { return WatchNotFound{}; }
  static ErrorKind invalid_config(Config config) { return InvalidConfig{config}; }
  static ErrorKind max_files_watch() { return MaxFilesWatch{}; }

  friend bool operator==(const ErrorKind&, const ErrorKind&) = default;
};

class Error {
 public:
  // The kind with no paths.
  static Error create(ErrorKind kind) { return Error(std::move(kind)); }
  static Error generic(std::string_view text) { return Error(ErrorKind::generic(std::string(text))); }
  static Error io(varnel_util::IoError error) { return Error(ErrorKind::io(std::move(error))); }
  static Error path_not_found() { return Error(ErrorKind::path_not_found()); }
  static Error watch_not_found() { return Error(ErrorKind::watch_not_found()); }

  explicit Error(ErrorKind error_kind) : kind(std::move(error_kind)) {}
  // Conversions: an I/O error becomes kind Io; a failed channel operation (the other end is
  // gone) becomes Generic "internal channel disconnect: " + the channel's text. The message
  // that could not be sent is discarded.
  Error(varnel_util::IoError error) : Error(io(std::move(error))) {}
  Error(RecvError error);
  template <class T>
  Error(const SendError<T>&) : Error(disconnect(send_error_text())) {}

  // Appends the path at the end of `paths`.
  Error& add_path(std::filesystem::path path) &;
  Error add_path(std::filesystem::path path) &&;

  // The message shown to users (see the top of this file).
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

  ErrorKind kind;
  std::vector<std::filesystem::path> paths;

 private:
  static Error disconnect(std::string_view channel_text);
};

// "No watch was found.", "Invalid configuration: Config { .. }", ...
void render_display(std::string& out, const ErrorKind& kind);
// Generic("text"), Io(Os { .. }), PathNotFound, InvalidConfig(Config { .. }), ...
void render_debug(std::string& out, const ErrorKind& kind);
void render_display(std::string& out, const Error& error);
// Error { kind: K, paths: [..] }
void render_debug(std::string& out, const Error& error);

}  // namespace ostrel

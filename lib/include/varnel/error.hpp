#pragma once
// The library's errors and their messages.
//
// RuntimeError: non-fatal; sent over the error queue to the error hook, the sender carries on.
// CriticalError: fatal; the result a task ends with, which ends the main task.
// FsWatcherError / KeyboardWatcherError: what went wrong inside a source; shown through their
// debug rendering only. IgnoreFilesError: reading ignore files.
//
// Each type wraps a std::variant of one struct per variant, with a factory per variant:
//   RuntimeError::io_error("reading the path list", io)
//   CriticalError(ErrorSendError(std::move(unsent)))    // a failed send on the error queue
// `display()` / render_display give the fixed messages; render_debug the one-line record form.
//
// Fields named about, ctx, handler and kind hold static text (varnel_util::StaticText): only a
// string literal builds one, so an error never keeps a view of a temporary string.
#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/error.hpp"
#include "varnel/watched_path.hpp"
#include "varnel_events/event.hpp"
#include "varnel_rt/join_error.hpp"
#include "varnel_signals/signal.hpp"
#include "varnel_util/io_error.hpp"
#include "varnel_util/static_text.hpp"
#include "varnel_util/tagged_variant.hpp"

namespace varnel {

// An owned, polymorphic error from outside the library (a user's handler or filterer). It is
// immutable once made, so one instance may be shared by threads.
class DynError {
 public:
  virtual ~DynError() = default;
  virtual void render_display(std::string& out) const = 0;
  // Defaults to the display text, quoted.
  virtual void render_debug(std::string& out) const;
};
using BoxedError = std::shared_ptr<const DynError>;

// A boxed error that is just a message.
BoxedError make_dyn_error(std::string message);

void render_display(std::string& out, const BoxedError& error);
void render_debug(std::string& out, const BoxedError& error);

// The error of our glob-pattern parser.
struct GlobError {
  std::string message;
};
void render_display(std::string& out, const GlobError& error);  // the message
void render_debug(std::string& out, const GlobError& error);    // GlobError { message: ".." }

class IgnoreFilesError;
namespace detail {
struct IgnoreRead {
  std::filesystem::path file;
  varnel_util::IoError err;
};
struct IgnoreGlob {
  std::optional<std::filesystem::path> file;
  GlobError err;
};
struct IgnoreMulti {
  std::vector<IgnoreFilesError> errors;
};
struct IgnoreCanonicalize {
  std::filesystem::path path;
  varnel_util::IoError err;
};
}  // namespace detail

class IgnoreFilesError
    : public varnel_util::TaggedVariant<detail::IgnoreRead, detail::IgnoreGlob, detail::IgnoreMulti,
                          detail::IgnoreCanonicalize> {
 public:
  using Read = detail::IgnoreRead;
  using Glob = detail::IgnoreGlob;
  using Multi = detail::IgnoreMulti;
  using Canonicalize = detail::IgnoreCanonicalize;

  template <varnel_util::AlternativeOf<Value> Alternative>
  IgnoreFilesError(Alternative&& alternative) : TaggedVariant(Value(std::forward<Alternative>(alternative))) {}

  static IgnoreFilesError read(std::filesystem::path file, varnel_util::IoError err);
  static IgnoreFilesError glob(std::optional<std::filesystem::path> file, GlobError err);
  static IgnoreFilesError multi(std::vector<IgnoreFilesError> errors);
  static IgnoreFilesError canonicalize(std::filesystem::path path, varnel_util::IoError err);

  std::string display() const;
};
void render_display(std::string& out, const IgnoreFilesError& error);
void render_debug(std::string& out, const IgnoreFilesError& error);

namespace detail {
struct FsCreate { ostrel::Error err; };
struct FsTooManyWatches { ostrel::Error err; };
struct FsTooManyHandles { ostrel::Error err; };
struct FsEvent { ostrel::Error err; };
struct FsPathAdd {
  std::filesystem::path path;
  ostrel::Error err;
};
struct FsPathRemove {
  std::filesystem::path path;
  ostrel::Error err;
};
}  // namespace detail

// What went wrong in the filesystem source; every variant carries the backend's error.
class FsWatcherError
    : public varnel_util::TaggedVariant<detail::FsCreate, detail::FsTooManyWatches, detail::FsTooManyHandles,
                          detail::FsEvent, detail::FsPathAdd, detail::FsPathRemove> {
 public:
  using Create = detail::FsCreate;
  using TooManyWatches = detail::FsTooManyWatches;
  using TooManyHandles = detail::FsTooManyHandles;
  using Event = detail::FsEvent;
  using PathAdd = detail::FsPathAdd;
  using PathRemove = detail::FsPathRemove;

  template <varnel_util::AlternativeOf<Value> Alternative>
  FsWatcherError(Alternative&& alternative) : TaggedVariant(Value(std::forward<Alternative>(alternative))) {}

  static FsWatcherError create(ostrel::Error err) { return Create{std::move(err)}; }
  static FsWatcherError too_many_watches(ostrel::Error err) { return TooManyWatches{std::move(err)}; }
  static FsWatcherError too_many_handles(ostrel::Error err) { return TooManyHandles{std::move(err)}; }
  static FsWatcherError event(ostrel::Error err) { return Event{std::move(err)}; }
  static FsWatcherError path_add(std::filesystem::path path, ostrel::Error err) {
    return PathAdd{std::move(path), std::move(err)};
  }
  static FsWatcherError path_remove(std::filesystem::path path, ostrel::Error err) {
    return PathRemove{std::move(path), std::move(err)};
  }

  // The backend error every variant carries.
  const ostrel::Error& source_error() const noexcept;
  // The paths the error is about: the path being added or removed, and those the backend's
  // error names, each once, in that order.
  std::vector<std::filesystem::path> paths() const;
  // The operating system's error number behind it (ENOENT, EACCES, ENOSPC, ...), if any.
  std::optional<int> os_error() const noexcept;
};
// Create(Error { .. }), PathAdd { path: "/a", err: Error { .. } }, ...
void render_debug(std::string& out, const FsWatcherError& error);
// What failed and on which path: cannot watch "/a": No such file or directory (os error 2)
void render_display(std::string& out, const FsWatcherError& error);

// What went wrong in the keyboard source.
enum class KeyboardWatcherError {
  StdinShutdown,  // standard input was shut down
};
void render_debug(std::string& out, KeyboardWatcherError error);  // StdinShutdown

// An event the event queue refused because it is closed, handed back with its priority.
struct EventSendError {
  varnel_events::Event event;
  varnel_events::Priority priority;
};
void render_display(std::string& out, const EventSendError& error);  // sending into a closed channel
void render_debug(std::string& out, const EventSendError& error);

// An event the event queue refused without waiting: it was full or closed.
struct EventTrySendError {
  enum class Reason { Full, Closed };
  Reason reason;
  varnel_events::Event event;
  varnel_events::Priority priority;
};
// "sending into a full channel" / "sending into a closed channel"
void render_display(std::string& out, const EventTrySendError& error);
void render_debug(std::string& out, const EventTrySendError& error);

// The alternatives of RuntimeError; spell them through its member names (RuntimeError::Exit).
namespace detail::runtime_error {
struct Exit {};
struct External {
  BoxedError err;
};
struct IoError {
  varnel_util::StaticText about;
  varnel_util::IoError err;
};
struct FsWatcher {
  Watcher kind;
  FsWatcherError err;
};
struct KeyboardWatcher {
  KeyboardWatcherError err;
};
struct InternalSupervisor {
  std::string message;
};
struct EventChannelSend {
  varnel_util::StaticText ctx;
  EventSendError err;
};
struct EventChannelTrySend {
  varnel_util::StaticText ctx;
  EventTrySendError err;
};
struct Handler {
  varnel_util::StaticText ctx;
  std::string err;
};
struct HandlerLockHeld {
  varnel_util::StaticText handler;
};
struct Process {
  varnel_util::IoError err;
};
struct ProcessDeadOnArrival {};
struct UnsupportedSignal {
  varnel_signals::Signal signal;
};
struct NoCommands {};
struct CommandShellEmptyCommand {};
struct CommandShellEmptyShell {};
struct IgnoreFiles {
  IgnoreFilesError err;
};
struct Filterer {
  varnel_util::StaticText kind;
  BoxedError err;
};
using Base = varnel_util::TaggedVariant<Exit, External, IoError, FsWatcher, KeyboardWatcher,
                                         InternalSupervisor, EventChannelSend, EventChannelTrySend,
                                         Handler, HandlerLockHeld, Process, ProcessDeadOnArrival,
                                         UnsupportedSignal, NoCommands, CommandShellEmptyCommand,
                                         CommandShellEmptyShell, IgnoreFiles, Filterer>;
}  // namespace detail::runtime_error

class RuntimeError : public detail::runtime_error::Base {
 public:
  using Exit = detail::runtime_error::Exit;
  using External = detail::runtime_error::External;
  using IoError = detail::runtime_error::IoError;
  using FsWatcher = detail::runtime_error::FsWatcher;
  using KeyboardWatcher = detail::runtime_error::KeyboardWatcher;
  using InternalSupervisor = detail::runtime_error::InternalSupervisor;
  using EventChannelSend = detail::runtime_error::EventChannelSend;
  using EventChannelTrySend = detail::runtime_error::EventChannelTrySend;
  using Handler = detail::runtime_error::Handler;
  using HandlerLockHeld = detail::runtime_error::HandlerLockHeld;
  using Process = detail::runtime_error::Process;
  using ProcessDeadOnArrival = detail::runtime_error::ProcessDeadOnArrival;
  using UnsupportedSignal = detail::runtime_error::UnsupportedSignal;
  using NoCommands = detail::runtime_error::NoCommands;
  using CommandShellEmptyCommand = detail::runtime_error::CommandShellEmptyCommand;
  using CommandShellEmptyShell = detail::runtime_error::CommandShellEmptyShell;
  using IgnoreFiles = detail::runtime_error::IgnoreFiles;
  using Filterer = detail::runtime_error::Filterer;

  template <varnel_util::AlternativeOf<Value> Alternative>
  RuntimeError(Alternative&& alternative) : TaggedVariant(Value(std::forward<Alternative>(alternative))) {}

  static RuntimeError exit() { return Exit{}; }
  static RuntimeError external(BoxedError err) { return External{std::move(err)}; }
  static RuntimeError io_error(varnel_util::StaticText about, varnel_util::IoError err) {
    return IoError{about, std::move(err)};
  }
  static RuntimeError fs_watcher(Watcher kind, FsWatcherError err) {
    return FsWatcher{kind, std::move(err)};
  }
  static RuntimeError keyboard_watcher(KeyboardWatcherError err) { return KeyboardWatcher{err}; }
  static RuntimeError internal_supervisor(std::string message) {
    return InternalSupervisor{std::move(message)};
  }
  static RuntimeError event_channel_send(varnel_util::StaticText ctx, EventSendError err) {
    return EventChannelSend{ctx, std::move(err)};
  }
  static RuntimeError event_channel_try_send(varnel_util::StaticText ctx, EventTrySendError err) {
    return EventChannelTrySend{ctx, std::move(err)};
  }
  static RuntimeError handler(varnel_util::StaticText ctx, std::string err) {
    return Handler{ctx, std::move(err)};
  }
  static RuntimeError handler_lock_held(varnel_util::StaticText handler) { return HandlerLockHeld{handler}; }
  static RuntimeError process(varnel_util::IoError err) { return Process{std::move(err)}; }
  static RuntimeError process_dead_on_arrival() { return ProcessDeadOnArrival{}; }
  static RuntimeError unsupported_signal(varnel_signals::Signal signal) {
    return UnsupportedSignal{signal};
  }
  static RuntimeError no_commands() { return NoCommands{}; }
  static RuntimeError command_shell_empty_command() { return CommandShellEmptyCommand{}; }
  static RuntimeError command_shell_empty_shell() { return CommandShellEmptyShell{}; }
  static RuntimeError ignore_files(IgnoreFilesError err) { return IgnoreFiles{std::move(err)}; }
  static RuntimeError filterer(varnel_util::StaticText kind, BoxedError err) {
    return Filterer{kind, std::move(err)};
  }

  std::string display() const;
  // The paths the error is about (empty when it names none), for a filesystem error the path
  // that could not be watched, listed or unwatched.
  std::vector<std::filesystem::path> paths() const;
  // The operating system's error number behind the error (ENOENT, EACCES, ...), if any.
  std::optional<int> os_error() const noexcept;
};
void render_display(std::string& out, const RuntimeError& error);
void render_debug(std::string& out, const RuntimeError& error);

// A runtime error the error queue refused because it is closed, handed back.
struct ErrorSendError {
  explicit ErrorSendError(RuntimeError unsent) : error(std::move(unsent)) {}
  // Takes over a queue's send failure that hands its value back through `into_inner()`.
  template <class SendFailure>
    requires requires(SendFailure failure) {
      { std::move(failure).into_inner() } -> std::convertible_to<RuntimeError>;
    }
  explicit ErrorSendError(SendFailure failure) : error(std::move(failure).into_inner()) {}

  RuntimeError error;
};
void render_display(std::string& out, const ErrorSendError& error);  // channel closed
void render_debug(std::string& out, const ErrorSendError& error);

// The alternatives of CriticalError; spell them through its member names.
namespace detail::critical_error {
struct Exit {};
struct External {
  BoxedError err;
};
struct Elevated {
  RuntimeError err;
  std::optional<std::string> help;
};
struct IoError {
  varnel_util::StaticText about;
  varnel_util::IoError err;
};
struct ErrorChannelSend {
  ErrorSendError err;
};
struct EventChannelSend {
  EventSendError err;
};
struct MainTaskJoin {
  varnel_rt::JoinError err;
};
struct FsWatcherInit {
  Watcher kind;
  FsWatcherError err;
};
using Base = varnel_util::TaggedVariant<Exit, External, Elevated, IoError, ErrorChannelSend,
                                         EventChannelSend, MainTaskJoin, FsWatcherInit>;
}  // namespace detail::critical_error

class CriticalError : public detail::critical_error::Base {
 public:
  using Exit = detail::critical_error::Exit;
  using External = detail::critical_error::External;
  using Elevated = detail::critical_error::Elevated;
  using IoError = detail::critical_error::IoError;
  using ErrorChannelSend = detail::critical_error::ErrorChannelSend;
  using EventChannelSend = detail::critical_error::EventChannelSend;
  using MainTaskJoin = detail::critical_error::MainTaskJoin;
  using FsWatcherInit = detail::critical_error::FsWatcherInit;

  template <varnel_util::AlternativeOf<Value> Alternative>
  CriticalError(Alternative&& alternative) : TaggedVariant(Value(std::forward<Alternative>(alternative))) {}
  // A failed send on the error queue.
  CriticalError(ErrorSendError err) : TaggedVariant(Value(ErrorChannelSend{std::move(err)})) {}

  static CriticalError exit() { return Exit{}; }
  static CriticalError external(BoxedError err) { return External{std::move(err)}; }
  static CriticalError elevated(RuntimeError err, std::optional<std::string> help = std::nullopt) {
    return Elevated{std::move(err), std::move(help)};
  }
  static CriticalError io_error(varnel_util::StaticText about, varnel_util::IoError err) {
    return IoError{about, std::move(err)};
  }
  static CriticalError error_channel_send(ErrorSendError err) { return ErrorChannelSend{std::move(err)}; }
  static CriticalError event_channel_send(EventSendError err) { return EventChannelSend{std::move(err)}; }
  static CriticalError main_task_join(varnel_rt::JoinError err) { return MainTaskJoin{std::move(err)}; }
  static CriticalError fs_watcher_init(Watcher kind, FsWatcherError err) {
    return FsWatcherInit{kind, std::move(err)};
  }

  std::string display() const;
  // As RuntimeError::paths and os_error; an elevated runtime error answers for itself.
  std::vector<std::filesystem::path> paths() const;
  std::optional<int> os_error() const noexcept;
};
void render_display(std::string& out, const CriticalError& error);
void render_debug(std::string& out, const CriticalError& error);

}  // namespace varnel

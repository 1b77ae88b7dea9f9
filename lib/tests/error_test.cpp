/*
 * Pins down what users read off the library's errors: the display text, the debug rendering, and
 * the paths and operating-system error number. Most tests are tables that pair an error, built
 * through its factory function, with the expected result, and a loop at the end compares each row.
 * The remaining tests follow one error through a conversion or a copy and check that its payload
 * survives. Texts from the operating system are taken from a freshly built error instead of being
 * spelled out, so they match whatever wording the platform uses.
 */
#include "varnel/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using varnel_events::Event;
using varnel_events::Priority;
using varnel_events::Source;
using varnel_events::Tag;
using varnel_signals::Signal;
using varnel_text::debug_string;
using varnel_util::IoError;

// Each call builds a new error from the same errno, so its rendering can be computed once and
// expected inside the texts of other errors.
IoError not_found() { return IoError::from_errno(ENOENT); }

// An event with two tags and no metadata, used as the payload of failed sends. The display texts
// say where the event came from and why the send failed, but show neither the event nor its
// priority.
Event os_event() { return Event{{Tag::source(Source::Os), Tag::signal(Signal::Terminate)}, {}}; }

// The rows also fix where detail is added or dropped. A watcher's Event error passes the backend
// text through, while Create puts its own words in front. A poll interval of 1500ms reads as 1.5s.
// A canonicalize failure shows the path but not the operating-system error.
TEST(RuntimeErrorTest, DisplaysEveryVariant) {
  const std::string io = not_found().display();
  const std::vector<std::pair<RuntimeError, std::string>> cases = {
      {RuntimeError::exit(), "this should never be printed (exit)"},
      {RuntimeError::external(make_dyn_error("boom")), "external(runtime): boom"},
      {RuntimeError::io_error("reading paths", not_found()), "io(reading paths): " + io},
      {RuntimeError::fs_watcher(Watcher::native(), FsWatcherError::event(ostrel::Error::generic("x"))),
       "Native fs watcher error: x"},
      {RuntimeError::fs_watcher(Watcher::poll(1500ms),
                                FsWatcherError::create(ostrel::Error::generic("x"))),
       "Poll(1.5s) fs watcher error: cannot create the watcher: x"},
      {RuntimeError::keyboard_watcher(KeyboardWatcherError::StdinShutdown), "keyboard watcher error"},
      {RuntimeError::internal_supervisor("lost track"), "internal: command supervisor: lost track"},
      {RuntimeError::event_channel_send("signals", EventSendError{os_event(), Priority::High}),
       "cannot send event from signals: sending into a closed channel"},
      {RuntimeError::event_channel_try_send(
           "fs watcher",
           EventTrySendError{EventTrySendError::Reason::Full, os_event(), Priority::Normal}),
       "cannot send event from fs watcher: sending into a full channel"},
      {RuntimeError::event_channel_try_send(
           "fs watcher",
           EventTrySendError{EventTrySendError::Reason::Closed, os_event(), Priority::Normal}),
       "cannot send event from fs watcher: sending into a closed channel"},
      {RuntimeError::handler("running the action", "it broke"),
       "handler error while running the action: it broke"},
      {RuntimeError::handler_lock_held("action"), "action handler returned while holding a lock alive"},
      {RuntimeError::process(not_found()), "when operating on process: " + io},
      {RuntimeError::process_dead_on_arrival(), "process was dead on arrival"},
      {RuntimeError::unsupported_signal(Signal::custom(-3)), "unsupported signal: Custom(-3)"},
      {RuntimeError::unsupported_signal(Signal::User1), "unsupported signal: User1"},
      {RuntimeError::no_commands(), "no commands to run"},
      {RuntimeError::command_shell_empty_command(), "empty shelled command"},
      {RuntimeError::command_shell_empty_shell(), "empty shell program"},
      {RuntimeError::ignore_files(IgnoreFilesError::canonicalize("/a", not_found())),
       "ignore files: cannot canonicalize '\"/a\"'"},
      {RuntimeError::filterer("tagged", make_dyn_error("bad pattern")), "tagged filterer: bad pattern"},
  };
  // The member function and the generic display_string must agree, so both are held to the same
  // text.
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(error.display(), expected);
    EXPECT_EQ(varnel_text::display_string(error), expected);
  }
}

// An elevated error has the same text with and without a help message, and names neither the help
// nor the runtime error inside. Those have to be read from the debug rendering or from the
// accessors.
TEST(CriticalErrorTest, DisplaysEveryVariant) {
  const std::string io = not_found().display();
  const std::vector<std::pair<CriticalError, std::string>> cases = {
      {CriticalError::exit(), "this should never be printed (exit)"},
      {CriticalError::external(make_dyn_error("boom")), "external(critical): boom"},
      {CriticalError::elevated(RuntimeError::no_commands()),
       "a runtime error is too serious for the process to continue"},
      {CriticalError::elevated(RuntimeError::handler("x", "y"), "ask for help"),
       "a runtime error is too serious for the process to continue"},
      {CriticalError::io_error("registering SIGINT", not_found()), "io(registering SIGINT): " + io},
      {CriticalError::error_channel_send(ErrorSendError(RuntimeError::no_commands())),
       "cannot send internal runtime error: channel closed"},
      {CriticalError::event_channel_send(EventSendError{os_event(), Priority::Urgent}),
       "cannot send event to internal channel: sending into a closed channel"},
      {CriticalError::main_task_join(varnel_rt::JoinError::cancelled(7)),
       "main task join: task 7 was cancelled"},
      {CriticalError::fs_watcher_init(Watcher::native(),
                                      FsWatcherError::create(ostrel::Error::generic("no inotify"))),
       "fs: cannot initialise Native watcher"},
      {CriticalError::fs_watcher_init(Watcher::poll(1s),
                                      FsWatcherError::create(ostrel::Error::generic("x"))),
       "fs: cannot initialise Poll(1s) watcher"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.display(), expected);
}

// The Multi rows show that nested errors appear in their debug form, not as display text, and that
// an empty list is still valid and prints as []. A glob error without a file prints None where the
// path would be.
TEST(IgnoreFilesErrorTest, DisplaysEveryVariant) {
  const std::string io = not_found().display();
  const std::vector<std::pair<IgnoreFilesError, std::string>> cases = {
      // The path of Read is shown as plain text; the others through their debug rendering.
      {IgnoreFilesError::read("/w/it's.ignore", not_found()), "cannot read ignore '/w/it's.ignore': " + io},
      {IgnoreFilesError::glob(std::filesystem::path("/w/.ignore"), GlobError{"unclosed ["}),
       "cannot parse glob from ignore 'Some(\"/w/.ignore\")': unclosed ["},
      {IgnoreFilesError::glob(std::nullopt, GlobError{"empty"}),
       "cannot parse glob from ignore 'None': empty"},
      {IgnoreFilesError::canonicalize("/w/it's", not_found()), "cannot canonicalize '\"/w/it\\'s\"'"},
      {IgnoreFilesError::multi({}), "multiple: []"},
      {IgnoreFilesError::multi({IgnoreFilesError::glob(std::nullopt, GlobError{"e"})}),
       "multiple: [Glob { file: None, err: GlobError { message: \"e\" } }]"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.display(), expected);
}

// Variants without a payload render as a bare name, those with named fields in braces, and those
// with a single unnamed payload in parentheses. Strings are quoted here, unlike in the display
// text.
TEST(ErrorDebugTest, RendersVariantNamesWithRecordOrTupleFields) {
  const std::string io = debug_string(not_found());
  const std::string backend = debug_string(ostrel::Error::generic("x").add_path("/a"));
  // Checked by itself first, because the PathAdd row below embeds this text. If the backend
  // rendering changes, this line fails as well and points at the cause.
  EXPECT_EQ(backend, "Error { kind: Generic(\"x\"), paths: [\"/a\"] }");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {debug_string(RuntimeError::exit()), "Exit"},
      {debug_string(RuntimeError::io_error("reading", not_found())),
       "IoError { about: \"reading\", err: " + io + " }"},
      {debug_string(RuntimeError::fs_watcher(
           Watcher::poll(2s), FsWatcherError::path_add("/a", ostrel::Error::generic("x").add_path("/a")))),
       "FsWatcher { kind: Poll(2s), err: PathAdd { path: \"/a\", err: " + backend + " } }"},
      {debug_string(RuntimeError::keyboard_watcher(KeyboardWatcherError::StdinShutdown)),
       "KeyboardWatcher { err: StdinShutdown }"},
      {debug_string(RuntimeError::handler_lock_held("action")), "HandlerLockHeld(\"action\")"},
      {debug_string(RuntimeError::unsupported_signal(Signal::Quit)), "UnsupportedSignal(Quit)"},
      {debug_string(RuntimeError::external(make_dyn_error("boom"))), "External(\"boom\")"},
      {debug_string(RuntimeError::event_channel_try_send(
           "fs watcher", EventTrySendError{EventTrySendError::Reason::Full, Event{}, Priority::Normal})),
       "EventChannelTrySend { ctx: \"fs watcher\", err: Full { event: Event { tags: [], metadata: {} }, "
       "priority: Normal } }"},
      {debug_string(FsWatcherError::too_many_watches(ostrel::Error::create(ostrel::ErrorKind::max_files_watch()))),
       "TooManyWatches(Error { kind: MaxFilesWatch, paths: [] })"},
      {debug_string(FsWatcherError::path_remove("/b", ostrel::Error::watch_not_found())),
       "PathRemove { path: \"/b\", err: Error { kind: WatchNotFound, paths: [] } }"},
      {debug_string(CriticalError::elevated(RuntimeError::no_commands(), "help")),
       "Elevated { err: NoCommands, help: Some(\"help\") }"},
      {debug_string(CriticalError::error_channel_send(ErrorSendError(RuntimeError::exit()))),
       "ErrorChannelSend(ErrorSendError(Exit))"},
      {debug_string(CriticalError::main_task_join(varnel_rt::JoinError::panicked(3, "boom"))),
       "MainTaskJoin(JoinError::Panic(Id(3), \"boom\"))"},
      {debug_string(CriticalError::fs_watcher_init(Watcher::native(),
                                                   FsWatcherError::create(ostrel::Error::generic("x")))),
       "FsWatcherInit { kind: Native, err: Create(Error { kind: Generic(\"x\"), paths: [] }) }"},
      {debug_string(IgnoreFilesError::read("/r", not_found())),
       "Read { file: \"/r\", err: " + io + " }"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// Follows a runtime error through two steps: out of the failed send into an ErrorSendError, then
// into a CriticalError by implicit conversion. The error that could not be delivered must still be
// readable at the end.
TEST(ErrorConversionTest, FailedErrorQueueSendBecomesCriticalAndKeepsTheUnsentError) {
  // A queue's send failure that hands its value back, shaped like the runtime's.
  struct QueueSendFailure {
    RuntimeError value;
    // Callable only on an rvalue, since it moves the value out and leaves the failure object
    // spent. The temporary passed below satisfies that.
    RuntimeError into_inner() && { return std::move(value); }
  };
  const CriticalError critical =
      ErrorSendError(QueueSendFailure{RuntimeError::handler("x", "kept")});
  EXPECT_EQ(critical.display(), "cannot send internal runtime error: channel closed");
  // The display text does not mention the unsent error, so the test has to reach into the variant
  // to find it. get_if gives null for another variant, hence the assertion before the pointer is
  // used.
  const auto* send = critical.get_if<CriticalError::ErrorChannelSend>();
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->err.error.display(), "handler error while x: kept");
}

// source_error() must return the backend error whole, including its added path, whether the
// variant has a path of its own (PathRemove) or only wraps the error (TooManyHandles).
TEST(ErrorConversionTest, FsWatcherErrorExposesTheBackendError) {
  const auto backend = ostrel::Error::watch_not_found().add_path("/gone");
  EXPECT_EQ(FsWatcherError::path_remove("/gone", backend).source_error(), backend);
  EXPECT_EQ(FsWatcherError::too_many_handles(backend).source_error(), backend);
  EXPECT_TRUE(FsWatcherError::event(backend).is<FsWatcherError::Event>());
}

// A user error type of its own.
class ParseFailure final : public DynError {
 public:
  // The display and debug texts differ on purpose, so a test can tell which of the two an
  // enclosing error called.
  void render_display(std::string& out) const override { out += "line 3: unexpected end"; }
  void render_debug(std::string& out) const override { out += "ParseFailure { line: 3 }"; }
};

// The display of the outer error uses the inner display text, and its debug rendering uses the
// inner debug text, without quotes added around it.
TEST(BoxedErrorTest, UsesTheErrorsOwnRenderings) {
  const BoxedError error = std::make_shared<const ParseFailure>();
  EXPECT_EQ(RuntimeError::external(error).display(), "external(runtime): line 3: unexpected end");
  EXPECT_EQ(debug_string(CriticalError::external(error)), "External(ParseFailure { line: 3 })");
  // A copy of a runtime error shares the immutable boxed error.
  const RuntimeError original = RuntimeError::filterer("custom", error);
  const RuntimeError copy = original;
  // Compares the boxed pointers and not their texts: the copy refers to the same object, which is
  // why that object has to be immutable.
  EXPECT_EQ(copy.get_if<RuntimeError::Filterer>()->err, error);
}

// What a handler reads off a filesystem error without walking its variants: the text says what
// failed on which path, paths() and os_error() give them as values.
TEST(FsErrorReadingTest, TextPathsAndErrorNumberOfEachKindOfFailure) {
  // The rows vary where the answers come from. In the first, the variant and the backend error
  // both carry the path, yet paths() lists it once, and ENOENT is reported although no IoError was
  // given. In the PathRemove row the backend error has no path, so the variant supplies it, and no
  // error number exists. An Event error has no path of its own, so the text appends the backend's
  // paths after "about".
  const std::filesystem::path missing = "/w/missing";
  struct Case {
    RuntimeError error;
    std::string text;
    std::vector<std::filesystem::path> paths;
    // Empty when the failure has no operating-system error behind it, which is different from an
    // error number of zero.
    std::optional<int> os_error;
  };
  const Case cases[] = {
      {RuntimeError::fs_watcher(Watcher::native(),
                                FsWatcherError::path_add(missing, ostrel::Error::path_not_found().add_path(missing))),
       "Native fs watcher error: cannot watch \"/w/missing\": No path was found.", {missing}, ENOENT},
      {RuntimeError::fs_watcher(
           Watcher::native(),
           FsWatcherError::path_add("/w", ostrel::Error::io(IoError::from_errno(EACCES)).add_path("/w"))),
       "Native fs watcher error: cannot watch \"/w\": " + IoError::from_errno(EACCES).display(),
       {"/w"}, EACCES},
      {RuntimeError::fs_watcher(Watcher::native(),
                                FsWatcherError::path_remove("/w", ostrel::Error::watch_not_found())),
       "Native fs watcher error: cannot stop watching \"/w\": No watch was found.", {"/w"}, std::nullopt},
      {RuntimeError::fs_watcher(
           Watcher::native(),
           FsWatcherError::event(ostrel::Error::io(IoError::from_errno(EACCES)).add_path("/w/locked"))),
       "Native fs watcher error: " + IoError::from_errno(EACCES).display() + " about [\"/w/locked\"]",
       {"/w/locked"}, EACCES},
      {RuntimeError::io_error("reading paths", not_found()), "io(reading paths): " + not_found().display(),
       {}, ENOENT},
      {RuntimeError::no_commands(), "no commands to run", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the failing row by its expected text, as the three checks below are shared by all
    // rows.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.paths(), c.paths);
    EXPECT_EQ(c.error.os_error(), c.os_error);
  }
  // A critical error answers for the runtime error it elevates, and for a watcher it could not
  // create.
  const CriticalError elevated = CriticalError::elevated(cases[0].error);
  // The first row supplies both expected values: the missing path and ENOENT must come through the
  // elevation unchanged.
  EXPECT_EQ(elevated.paths(), std::vector<std::filesystem::path>{missing});
  EXPECT_EQ(elevated.os_error(), ENOENT);
  const CriticalError init = CriticalError::fs_watcher_init(
      Watcher::native(), FsWatcherError::too_many_handles(ostrel::Error::io(IoError::from_errno(EMFILE))));
  // The number lies three layers down: the IoError is inside a backend error, inside a
  // TooManyHandles, inside the critical error.
  EXPECT_EQ(init.os_error(), EMFILE);
}

}  // namespace
}  // namespace varnel

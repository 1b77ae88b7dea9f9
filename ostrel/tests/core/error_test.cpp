/*
 * Checks how an Error is built, rendered and converted. Factories set the kind, add_path appends
 * the paths, and the display and debug texts are both derived from those two parts. I/O errors and
 * failed channel operations convert to Error implicitly, which lets the tests assign them
 * directly.
 */
#include "ostrel/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "ostrel/inotify_limits.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel {
namespace {

using varnel_text::debug_string;

// One error with both of its expected texts: display for the message shown to a user, debug for
// the structural form.
struct RenderCase {
  Error error;
  std::string display;
  std::string debug;
};

TEST(ErrorTest, RendersEveryKind) {
  // The expected I/O texts come from the IoError itself, so the table does not depend on how the
  // platform words ENOENT.
  const auto not_found = varnel_util::IoError::from_errno(ENOENT);
  const std::string io_display = not_found.display();
  const std::string io_debug = debug_string(not_found);
  // The limit's value is this machine's (its wording is covered in inotify_limits_test.cpp).
  std::string watch_limit_display = "OS file watch limit reached. ";
  // Appends to the string it is given, so the opening sentence has to be there already and the
  // final full stop follows afterwards.
  describe_inotify_limit(watch_limit_display, kInotifyWatchLimit,
                         read_inotify_limit(kInotifyWatchLimit));
  watch_limit_display += ".";
  // The paths show up in display only when there are some: "No watch was found." alone, but with "
  // about [\"/tmp/x\"]" after it once a path is added. Quotes inside a path are escaped in both
  // forms, so b'c is printed as b\'c, while display leaves the quotes of a generic message as they
  // are.
  const std::vector<RenderCase> cases = {
      {Error::generic("went \"wrong\""), "went \"wrong\"",
       "Error { kind: Generic(\"went \\\"wrong\\\"\"), paths: [] }"},
      {Error::io(not_found), io_display, "Error { kind: Io(" + io_debug + "), paths: [] }"},
      {Error::path_not_found(), "No path was found.", "Error { kind: PathNotFound, paths: [] }"},
      {Error::watch_not_found(), "No watch was found.", "Error { kind: WatchNotFound, paths: [] }"},
      {Error::create(ErrorKind::invalid_config(Config())),
       "Invalid configuration: Config { poll_interval: Some(30s), compare_contents: false }",
       "Error { kind: InvalidConfig(Config { poll_interval: Some(30s), compare_contents: false }), "
       "paths: [] }"},
      {Error::create(ErrorKind::max_files_watch()), watch_limit_display,
       "Error { kind: MaxFilesWatch, paths: [] }"},
      {Error::watch_not_found().add_path("/tmp/x"), "No watch was found. about [\"/tmp/x\"]",
       "Error { kind: WatchNotFound, paths: [\"/tmp/x\"] }"},
      {Error::generic("gone").add_path("/a").add_path("b'c"), "gone about [\"/a\", \"b\\'c\"]",
       "Error { kind: Generic(\"gone\"), paths: [\"/a\", \"b\\'c\"] }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // The generic text helper must agree with the member function for every kind.
    EXPECT_EQ(varnel_text::display_string(c.error), c.display);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

TEST(ErrorTest, AddPathKeepsTheOrderOfAddition) {
  Error error = Error::generic("x");
  error.add_path("first").add_path("second");
  EXPECT_EQ(error.paths, (std::vector<std::filesystem::path>{"first", "second"}));
}

TEST(ErrorTest, ConvertsFromIoErrors) {
  const auto io = varnel_util::IoError::from_errno(EACCES);
  // Copy initialisation compiles only while the conversion from IoError is implicit.
  const Error converted = io;
  EXPECT_EQ(converted, Error::io(io));
  EXPECT_TRUE(converted.paths.empty());
  // A null result means that another kind is held, so this has to stop the test before the pointer
  // is dereferenced below.
  ASSERT_NE(converted.kind.get_if<ErrorKind::Io>(), nullptr);
  EXPECT_EQ(converted.kind.get_if<ErrorKind::Io>()->error, io);
}

TEST(ErrorTest, ChannelFailuresBecomeDisconnectErrors) {
  // The receiving end is gone: the unsent message is dropped.
  auto [tx, rx] = unbounded<int>();
  { auto gone = std::move(rx); }
  const auto sent = tx.send(5);
  ASSERT_FALSE(sent.has_value());
  // The send error still carries the 5, but the converted Error keeps only a fixed text under the
  // Generic kind.
  const Error send_failure = sent.error();
  EXPECT_EQ(send_failure.display(), "internal channel disconnect: sending on a closed channel");
  EXPECT_TRUE(send_failure.kind.is<ErrorKind::Generic>());

  // Every sending end is gone.
  auto [tx2, rx2] = bounded<int>(1);
  { auto gone = std::move(tx2); }
  const auto received = rx2.recv();
  ASSERT_FALSE(received.has_value());
  // The receive error converts in the same way, with its own wording, so the two directions can be
  // told apart in a message.
  const Error recv_failure = received.error();
  EXPECT_EQ(recv_failure.display(), "internal channel disconnect: receiving on a closed channel");
}

}  // namespace
}  // namespace ostrel

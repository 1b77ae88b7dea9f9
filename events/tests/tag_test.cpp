/*
 * Pins the debug text and the equality rules of tags and process ends. The rendering tests are
 * tables of a value and its exact expected string, with at least one row for each alternative. The
 * equality test also covers how a tag is asked which alternative it holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varnel_events/event.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_events {
namespace {

using ostrel_types::EventKind;
using ostrel_types::ModifyKind;
using ostrel_types::RenameMode;
using varnel_text::debug_string;

struct TagCase {
  Tag tag;
  std::string rendering;
};

// In a path both kinds of quote are escaped, whereas metadata strings keep the single quote. A
// byte that is not UTF-8 comes out as a backslash, x and two uppercase hex digits.
TEST(TagTest, RendersEveryAlternative) {
  const std::vector<TagCase> cases = {
      {Tag::path("/a/b", FileType::Dir), "Path { path: \"/a/b\", file_type: Some(Dir) }"},
      {Tag::path("/a/b", std::nullopt), "Path { path: \"/a/b\", file_type: None }"},
      // A double quote, a single quote, a tab and a byte that is not UTF-8.
      {Tag::path(std::string("x\"y'z\t\xFF"), FileType::Symlink),
       "Path { path: \"x\\\"y\\'z\\t\\xFF\", file_type: Some(Symlink) }"},
      {Tag::file_event_kind(EventKind::modify(ModifyKind::name(RenameMode::Both))),
       "FileEventKind(Modify(Name(Both)))"},
      {Tag::source(Source::Filesystem), "Source(Filesystem)"},
      {Tag::keyboard(Keyboard::Eof), "Keyboard(Eof)"},
      {Tag::process(4242), "Process(4242)"},
      {Tag::signal(Signal::Interrupt), "Signal(Interrupt)"},
      {Tag::signal(Signal::custom(10)), "Signal(Custom(10))"},
      {Tag::signal(Signal::custom(-3)), "Signal(Custom(-3))"},
      {Tag::process_completion(ProcessEnd::exit_error(2)), "ProcessCompletion(Some(ExitError(2)))"},
      {Tag::process_completion(std::nullopt), "ProcessCompletion(None)"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.tag), c.rendering);
}

TEST(TagTest, EqualityComparesAlternativeAndPayload) {
  EXPECT_EQ(Tag::path("/a", FileType::File), Tag::path("/a", FileType::File));
  // An unknown file type is a value of its own and does not match a known one.
  EXPECT_NE(Tag::path("/a", FileType::File), Tag::path("/a", std::nullopt));
  EXPECT_NE(Tag::process(1), Tag::process(2));
  // Tags of different alternatives are unequal whatever they hold.
  EXPECT_NE(Tag::source(Source::Keyboard), Tag::keyboard(Keyboard::Eof));
  EXPECT_TRUE(Tag::signal(Signal::Quit).is<Tag::Signal>());
  // Asking for an alternative the tag does not hold gives a null pointer, which is what lets
  // callers test and read in one step.
  EXPECT_EQ(Tag::signal(Signal::Quit).get_if<Tag::Path>(), nullptr);
}

// The code -9000000000 lies below the 32-bit minimum of -2147483648, so its row fails if an exit
// code is narrowed on the way to the text.
TEST(ProcessEndTest, RendersEveryAlternative) {
  const std::vector<std::pair<ProcessEnd, std::string>> cases = {
      {ProcessEnd::success(), "Success"},
      {ProcessEnd::exit_error(1), "ExitError(1)"},
      {ProcessEnd::exit_error(-9000000000), "ExitError(-9000000000)"},
      {ProcessEnd::exit_signal(Signal::Terminate), "ExitSignal(Terminate)"},
      {ProcessEnd::exit_signal(Signal::custom(31)), "ExitSignal(Custom(31))"},
      {ProcessEnd::exit_stop(19), "ExitStop(19)"},
      {ProcessEnd::exception(5), "Exception(5)"},
      {ProcessEnd::continued(), "Continued"},
  };
  for (const auto& [end, rendering] : cases) EXPECT_EQ(debug_string(end), rendering);
}

}  // namespace
}  // namespace varnel_events

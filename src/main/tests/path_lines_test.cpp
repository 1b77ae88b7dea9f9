/*
 * Checks the pure text side of the path list, with no files involved: splitting bytes into lines,
 * rejecting bytes that are not UTF-8, and dropping lines that cannot name a path. The splitter
 * keeps a NUL byte inside its line, and lines_naming_paths later leaves that line out. Empty and
 * repeated lines pass through both steps.
 */
#include "path_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel_program {
namespace {

using Lines = std::vector<std::string>;

struct SplitCase {
  std::string name;
  std::string bytes;
  Lines lines;
};

// A line feed ends a line rather than separating two, so "/a\n/b\n" gives two lines and "\n" gives
// one empty line. A single carriage return directly before the line feed belongs to the line end:
// "/a\r\r\n" keeps its first one and becomes "/a\r".
TEST(SplitPathLinesTest, SplitsAsTheFileIsWritten) {
  const std::vector<SplitCase> cases = {
      {"empty file", "", {}},
      {"one terminated line", "/a\n", {"/a"}},
      {"last line without terminator", "/a\n/b", {"/a", "/b"}},
      {"final line feed adds no empty line", "/a\n/b\n", {"/a", "/b"}},
      {"windows line ends", "/a\r\n/b\r\n", {"/a", "/b"}},
      {"mixed line ends", "/a\r\n/b\n/c", {"/a", "/b", "/c"}},
      {"empty line in the middle is kept", "/a\n\n/b\n", {"/a", "", "/b"}},
      {"lone line feed is one empty line", "\n", {""}},
      {"two line feeds are two empty lines", "\n\n", {"", ""}},
      {"blanks are not trimmed", "  /a b \t\n", {"  /a b \t"}},
      {"carriage return not before a line feed stays", "/a\r/b\n/c\r", {"/a\r/b", "/c\r"}},
      {"only one carriage return is removed", "/a\r\r\n", {"/a\r"}},
      {"repeated lines stay repeated", "x\nx\n", {"x", "x"}},
      {"utf-8 text", "/tmp/caf\xC3\xA9/\xF0\x9F\x90\x88\n", {"/tmp/caf\xC3\xA9/\xF0\x9F\x90\x88"}},
  };
  for (const auto& c : cases) {
    const auto result = split_path_lines(c.bytes);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.lines) << c.name;
  }
}

TEST(SplitPathLinesTest, BytesThatAreNotUtf8AreInvalidData) {
  // The overlong, surrogate and too-large samples have well-formed lead and continuation bytes, so
  // a check of the bit patterns alone would accept them; the range of the second byte must be
  // checked too.
  const std::vector<std::string> cases = {
      "\xFF",
      "/a\n\xFF\xFE\n",
      "/ok\n/cut\xC3",          // sequence cut short by the end
      "/cut\xC3\n",             // sequence cut short by the line feed
      "\xC0\xAF",               // overlong "/"
      "\xE0\x80\xAF",           // overlong, three bytes
      "\xED\xA0\x80",           // surrogate U+D800
      "\xF4\x90\x80\x80",       // above U+10FFFF
      "\x80",                   // continuation without a lead
  };
  for (const auto& bytes : cases) {
    const auto result = split_path_lines(bytes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), varnel_util::IoErrorKind::InvalidData);
    // Code 0 marks an error that does not come from a system call.
    EXPECT_EQ(result.error().code(), 0);
    EXPECT_EQ(result.error().message(), "stream did not contain valid UTF-8");
  }
}

TEST(SplitPathLinesTest, ANulByteStaysInsideItsLine) {
  // The length is given because construction from a plain literal would stop at the NUL. The 9
  // bytes are "/a", NUL, "/b", a line feed, "/c" and a line feed.
  const auto result = split_path_lines(std::string("/a\0/b\n/c\n", 9));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (Lines{std::string("/a\0/b", 5), "/c"}));
}

TEST(LinesNamingPathsTest, LinesHoldingANulByteAreLeftOutWhole) {
  const std::string nul(1, '\0');
  const Lines lines = {"/a", "/w" + nul + "/x", "", nul, "/b" + nul, "/a"};
  // Lines with a NUL at the start, middle or end all go, and none is shortened to the part before
  // it. The rest keep their order, including the empty line and the second "/a".
  EXPECT_EQ(lines_naming_paths(lines), (Lines{"/a", "", "/a"}));
}

// The samples sit on the edges of the valid ranges, such as U+0080 and U+07FF for two bytes. ED 9F
// BF is U+D7FF, the last value before the surrogates, and F4 8F BF BF is U+10FFFF, the highest
// one. They are the accepted neighbours of sequences rejected above, such as ED A0 80 and F4 90 80
// 80.
TEST(IsValidUtf8Test, AcceptsTheBoundariesOfEveryLength) {
  const std::vector<std::string> valid = {
      "\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
      "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", std::string("a\0b", 3)};
  for (const auto& bytes : valid) EXPECT_TRUE(is_valid_utf8(bytes)) << bytes.size();
}

}  // namespace
}  // namespace varnel_program

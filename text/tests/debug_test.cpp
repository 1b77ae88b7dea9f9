/*
 * Checks the debug and display renderings by comparing whole strings. Two sample types supply
 * their own render_debug, built on RecordWriter, and debug_string is then called on them directly
 * and inside a vector. The writers are also driven by hand on a string, to pin what they produce
 * with no fields.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "varnel_text/debug.hpp"

namespace sample {

struct Point {
  int x;
  int y;
};
// Lives in the namespace of Point, so that argument-dependent lookup can find it from the
// library's templates.
void render_debug(std::string& out, const Point& p) {
  varnel_text::RecordWriter(out, "Point").field("x", p.x).field("y", p.y).finish();
}

struct Opaque {};
void render_debug(std::string& out, const Opaque&) {
  varnel_text::RecordWriter writer(out, "Opaque");
  // The field name is written as given, space included, and the non-exhaustive ending adds ".."
  // after the last field.
  writer.field("inner type", std::string("int")).finish_non_exhaustive();
}

}  // namespace sample

namespace {

using varnel_text::debug_string;

TEST(Debug, RendersPrimitivesAndContainers) {
  EXPECT_EQ(debug_string(true), "true");
  EXPECT_EQ(debug_string(-42), "-42");
  // The largest 64-bit unsigned value: passing through a signed type would turn it into -1.
  EXPECT_EQ(debug_string(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(debug_string(std::string("it's")), "\"it's\"");
  // The same text as the line above, but a path also escapes the single quote.
  EXPECT_EQ(debug_string(std::filesystem::path("it's")), "\"it\\'s\"");
  EXPECT_EQ(debug_string(std::optional<int>{}), "None");
  EXPECT_EQ(debug_string(std::optional<int>{7}), "Some(7)");
  EXPECT_EQ(debug_string(std::vector<int>{}), "[]");
  EXPECT_EQ(debug_string(std::vector<std::string>{"a", "b"}), "[\"a\", \"b\"]");
  EXPECT_EQ(debug_string(std::map<std::string, std::vector<std::string>>{{"k", {"v1", "v2"}}}),
            "{\"k\": [\"v1\", \"v2\"]}");
  EXPECT_EQ(debug_string(std::map<int, int>{}), "{}");
  EXPECT_EQ(debug_string(std::optional<std::chrono::seconds>{30}), "Some(30s)");
}

TEST(Debug, RendersRecordsAndTuplesThroughTheirNamespace) {
  EXPECT_EQ(debug_string(sample::Point{1, -2}), "Point { x: 1, y: -2 }");
  EXPECT_EQ(debug_string(std::vector<sample::Point>{{1, 2}}), "[Point { x: 1, y: 2 }]");
  EXPECT_EQ(debug_string(sample::Opaque{}), "Opaque { inner type: \"int\", .. }");

  std::string out;
  varnel_text::TupleWriter(out, "Custom").field(-3).finish();
  EXPECT_EQ(out, "Custom(-3)");
  // The writers append to the string, so it is emptied before the next case.
  out.clear();
  // Without fields the name stands alone, with no parentheses or braces.
  varnel_text::TupleWriter(out, "Success").finish();
  EXPECT_EQ(out, "Success");
  out.clear();
  varnel_text::RecordWriter(out, "Empty").finish();
  EXPECT_EQ(out, "Empty");
}

TEST(Display, WritesTextPlainly) {
  EXPECT_EQ(varnel_text::display_string(std::string("a\"b")), "a\"b");
  EXPECT_EQ(varnel_text::display_string(12345), "12345");
}

}  // namespace

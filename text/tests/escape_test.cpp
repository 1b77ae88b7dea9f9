/*
 * Feeds the same bytes to the string and path quoting functions and compares both results, then
 * probes needs_unicode_escape on single code points. The expected texts of the two functions
 * differ just where the input has a single quote.
 */
#include <gtest/gtest.h>

#include <string>

#include "varnel_text/escape.hpp"

namespace {

// One input with its expected rendering by each function. The name becomes part of the test's
// name, so it must be unique and made of letters, digits and underscores.
struct QuoteCase {
  const char* name;
  std::string input;
  std::string as_string;
  std::string as_path;
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, RendersStringsAndPaths) {
  const QuoteCase& c = GetParam();
  std::string string_out;
  varnel_text::append_quoted_str(string_out, c.input);
  EXPECT_EQ(string_out, c.as_string);
  std::string path_out;
  varnel_text::append_quoted_path(path_out, c.input);
  EXPECT_EQ(path_out, c.as_path);
}

// The explicit length 13 in named_escapes keeps the text after the embedded NUL. In invalid_byte
// the literal is split because "\xffb" would be read as one hex escape. A rejected sequence is
// escaped byte by byte: E6 97 lacks its third byte, so E6 is written as \xE6, and 97, which cannot
// start a sequence, follows as \x97. C0 is refused as a lead byte, and ED A0 80 decodes to U+D800,
// a surrogate, so all its bytes are escaped too.
INSTANTIATE_TEST_SUITE_P(
    Escapes, QuoteTest,
    testing::Values(
        QuoteCase{"empty", "", R"("")", R"("")"},
        QuoteCase{"plain", "/tmp/a.txt", R"("/tmp/a.txt")", R"("/tmp/a.txt")"},
        QuoteCase{"named_escapes", std::string("a\tb\rc\nd\0e\\f\"g", 13),
                  R"("a\tb\rc\nd\0e\\f\"g")", R"("a\tb\rc\nd\0e\\f\"g")"},
        QuoteCase{"single_quote_only_in_paths", "it's", R"("it's")", R"("it\'s")"},
        QuoteCase{"other_control_characters", "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")",
                  R"("\u{1}\u{1b}\u{7f}")"},
        QuoteCase{"printable_non_ascii_stays", "caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\"",
                  "\"caf\xc3\xa9 \xe6\x97\xa5\""},
        // U+00A0 no-break space (Zs), U+2028 line separator (Zl), U+2029 (Zp).
        QuoteCase{"separators", "\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9", R"("\u{a0}\u{2028}\u{2029}")",
                  R"("\u{a0}\u{2028}\u{2029}")"},
        // U+200B zero width space (Cf), U+E000 private use (Co), U+0378 unassigned (Cn).
        QuoteCase{"format_private_unassigned", "\xe2\x80\x8b\xee\x80\x80\xcd\xb8",
                  R"("\u{200b}\u{e000}\u{378}")", R"("\u{200b}\u{e000}\u{378}")"},
        // U+0301 combining acute accent extends a grapheme.
        QuoteCase{"grapheme_extend", "e\xcc\x81", R"("e\u{301}")", R"("e\u{301}")"},
        QuoteCase{"emoji_stays", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\"\xf0\x9f\x98\x80\""},
        QuoteCase{"invalid_byte", "a\xff" "b", R"("a\xFFb")", R"("a\xFFb")"},
        QuoteCase{"truncated_sequence", "\xe6\x97", R"("\xE6\x97")", R"("\xE6\x97")"},
        QuoteCase{"overlong_encoding", "\xc0\xaf", R"("\xC0\xAF")", R"("\xC0\xAF")"},
        QuoteCase{"encoded_surrogate", "\xed\xa0\x80", R"("\xED\xA0\x80")", R"("\xED\xA0\x80")"},
        QuoteCase{"path_with_quote_tab_and_ff", "a\"b'c\td\xff", R"("a\"b'c\td\xFF")",
                  R"("a\"b\'c\td\xFF")"}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return info.param.name; });

// Adjacent code points check the range edges: U+007E is printable and U+007F is a control
// character. U+10FFFF is the last code point, so it tests the end of the table lookup.
TEST(UnicodeTable, KnowsTheBoundaries) {
  EXPECT_FALSE(varnel_text::needs_unicode_escape(U' '));
  EXPECT_FALSE(varnel_text::needs_unicode_escape(U'~'));
  EXPECT_TRUE(varnel_text::needs_unicode_escape(0x7F));
  EXPECT_TRUE(varnel_text::needs_unicode_escape(0xAD));       // soft hyphen, Cf
  EXPECT_FALSE(varnel_text::needs_unicode_escape(0xE9));
  EXPECT_TRUE(varnel_text::needs_unicode_escape(0x10FFFF));   // Cn
  EXPECT_TRUE(varnel_text::needs_unicode_escape(0xFE0F));     // variation selector, extends
  EXPECT_TRUE(varnel_text::needs_unicode_escape(0x3000));     // ideographic space, Zs
}

}  // namespace

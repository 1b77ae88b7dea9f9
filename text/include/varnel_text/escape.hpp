#pragma once
// Quoting and escaping of strings, paths and durations for one-line diagnostic renderings.
#include <chrono>
#include <string>
#include <string_view>

namespace varnel_text {

// Appends `text` between double quotes. Tab, CR, LF, NUL, backslash and double quote become
// \t \r \n \0 \\ \"; characters that are not printable (general categories Cc, Cf, Cs, Co, Cn,
// Zl, Zp, Zs other than U+0020) or that extend a grapheme become \u{hex}. The single quote stays.
// Bytes that are not valid UTF-8 become \xNN.
void append_quoted_str(std::string& out, std::string_view text);

// Like append_quoted_str, but the single quote is escaped too (\') and the text is an arbitrary
// byte string: every byte of an invalid UTF-8 sequence becomes \xNN (two uppercase digits).
void append_quoted_path(std::string& out, std::string_view bytes);

// Appends the duration in the largest of s, ms, µs and ns whose whole part is at least 1, with
// the exact fraction and no trailing zeros: 1s, 1.5s, 250ms, 0ns.
void append_duration(std::string& out, std::chrono::nanoseconds duration);

// True when the code point is written as \u{...} inside quoted renderings.
bool needs_unicode_escape(char32_t code_point) noexcept;

}  // namespace varnel_text

#include "varnel_text/escape.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace varnel_text {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

constexpr CodePointRange kEscapedRanges[] = {
#include "unicode_table.inc"
};

enum class Quoting { String, Path };

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

void append_unicode_escape(std::string& out, char32_t cp) {
  out += "\\u{";
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHexLower[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  while (count > 0) out += digits[--count];
  out += '}';
}

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexUpper[byte >> 4];
  out += kHexUpper[byte & 0xF];
}

// Escapes of ASCII characters; 0 means "copy as it is" (printable ASCII).
const char* ascii_escape(unsigned char c, Quoting quoting) {
  switch (c) {
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\0': return "\\0";
    case '\\': return "\\\\";
    case '"': return "\\\"";
    case '\'': return quoting == Quoting::Path ? "\\'" : nullptr;
    default: return nullptr;
  }
}

// Length of the valid UTF-8 sequence starting at `text[i]` and its code point, or 0 when the
// bytes there do not form one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char continuation = byte(i + k);
    if ((continuation & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (continuation & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

void append_quoted(std::string& out, std::string_view text, Quoting quoting) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Fast path: a run of printable ASCII that needs no escape is copied in one go.
    std::size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c >= 0x7F || c == '\\' || c == '"' || c == '\'') break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;

    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (const char* escape = ascii_escape(c, quoting)) {
        out += escape;
      } else if (c < 0x20 || c == 0x7F) {
        append_unicode_escape(out, c);
      } else {
        out += static_cast<char>(c);  // the single quote inside a string
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = decode_utf8(text, i, cp);
    if (length == 0) {
      // One byte that does not start a valid sequence; the next byte is looked at afresh.
      append_byte_escape(out, c);
      ++i;
    } else {
      if (needs_unicode_escape(cp)) {
        append_unicode_escape(out, cp);
      } else {
        out.append(text.data() + i, length);
      }
      i += length;
    }
  }
  out += '"';
}

}  // namespace

bool needs_unicode_escape(char32_t cp) noexcept {
  const auto* end = std::end(kEscapedRanges);
  const auto* it = std::upper_bound(std::begin(kEscapedRanges), end, cp,
                                    [](char32_t value, const CodePointRange& range) {
                                      return value < range.first;
                                    });
  if (it == std::begin(kEscapedRanges)) return false;
  --it;
  return cp <= it->last;
}

void append_quoted_str(std::string& out, std::string_view text) {
  append_quoted(out, text, Quoting::String);
}

void append_quoted_path(std::string& out, std::string_view bytes) {
  append_quoted(out, bytes, Quoting::Path);
}

}  // namespace varnel_text

// The one-line renderings on arbitrary bytes. Quoted strings and paths must read back to the
// exact bytes, stay one line of valid UTF-8 and escape what the escape table says; durations
// must read back to their value; an event must render on one line whatever its paths hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "ostrel_types/event.hpp"
#include "varnel_text/debug.hpp"
#include "varnel_text/escape.hpp"

namespace {

using varnel_fuzz::check;

// Decodes one UTF-8 sequence at `text[i]`; 0 when none starts there.
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and pass
  // as ASCII leads.
  const auto lead = static_cast<unsigned char>(text[i]);
  // Leads 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and
  // 0xF5 upward would pass U+10FFFF, so all of them get length 0.
  std::size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3
                                                             : lead < 0xF5 ? 4 : 0;
  // Callers keep i below text.size(), so the subtraction cannot wrap; a sequence cut off by the
  // end of the text counts as invalid.
  if (length == 0 || text.size() - i < length) return 0;
  // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong.
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// Steps from sequence to sequence with decode and fails at the first position where none starts;
// empty text passes.
bool is_utf8(std::string_view text) {
  char32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = decode(text, i, cp);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The inverse of decode, with no checks of its own, so the caller must pass a valid scalar. U+00B5
// becomes C2 B5: 0xC0 | 2, then 0x80 | 0x35.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns -1 for anything that is not a digit. Byte escapes are read with upper_only set, Unicode
// escapes accept either case.
int hex_digit(char c, bool upper_only) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (!upper_only && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Covers only the ASCII controls; from U+0080 up, needs_unicode_escape decides.
bool is_control(char32_t cp) { return cp < 0x20 || cp == 0x7F; }

// Reads a quoted rendering back into the bytes it stands for, checking on the way that every
// escape is one the rendering may use and that nothing left bare should have been escaped.
std::string unquote(std::string_view quoted, bool path) {
  // The size test keeps a lone quote from counting as both ends, and keeps size() - 2 from
  // wrapping.
  check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "rendering is quoted");
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string bytes;
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '\\') {
      char32_t cp = 0;
      const std::size_t length = decode(body, i, cp);
      check(length > 0, "bare text is UTF-8");
      // A bare single quote is refused only in paths; plain strings must leave it bare, as the
      // escape case below insists.
      check(cp != '"' && !(path && cp == '\''), "quotes are escaped");
      check(!is_control(cp) && (cp < 0x80 || !varnel_text::needs_unicode_escape(cp)),
            "bare text is printable");
      bytes.append(body.substr(i, length));
      i += length;
      continue;
    }
    // A body ending in a lone backslash has nothing left to name the escape, and body[i + 1] would
    // read past the end.
    check(i + 1 < body.size(), "escape is complete");
    const char kind = body[i + 1];
    i += 2;
    switch (kind) {
      case 't': bytes += '\t'; break;
      case 'r': bytes += '\r'; break;
      case 'n': bytes += '\n'; break;
      case '0': bytes += '\0'; break;
      case '\\': bytes += '\\'; break;
      case '"': bytes += '"'; break;
      case '\'':
        check(path, "single quote is escaped only in paths");
        bytes += '\'';
        break;
      case 'x': {
        check(i + 2 <= body.size(), "byte escape has two digits");
        const int high = hex_digit(body[i], true);
        const int low = hex_digit(body[i + 1], true);
        check(high >= 0 && low >= 0, "byte escape is uppercase hex");
        // Bytes below 0x80 are valid UTF-8 by themselves, so \x41 is refused, while \xB5 gives 11
        // * 16 + 5 = 181.
        check(high >= 8, "byte escape is not ASCII");
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      case 'u': {
        check(i < body.size() && body[i] == '{', "unicode escape opens a brace");
        ++i;
        char32_t cp = 0;
        std::size_t digits = 0;
        while (i < body.size() && body[i] != '}') {
          const int digit = hex_digit(body[i], false);
          // The digit limit also keeps cp within 24 bits, so the multiplication below cannot
          // overflow.
          check(digit >= 0 && digits < 6, "unicode escape is at most six hex digits");
          cp = cp * 16 + static_cast<char32_t>(digit);
          ++digits;
          ++i;
        }
        check(i < body.size() && digits > 0, "unicode escape closes its brace");
        ++i;
        check(cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF), "unicode escape is a scalar");
        check(is_control(cp) || varnel_text::needs_unicode_escape(cp),
              "unicode escape only where one is needed");
        append_utf8(bytes, cp);
        break;
      }
      default:
        check(false, "escape is known");
    }
  }
  return bytes;
}

void check_quoting(std::string_view bytes) {
  std::string path;
  varnel_text::append_quoted_path(path, bytes);
  check(is_utf8(path), "quoted path is UTF-8");
  check(unquote(path, true) == bytes, "quoted path reads back to its bytes");
  // Compares against the rendering already proven to round-trip, so the overload for
  // std::filesystem::path needs no separate decoding.
  check(varnel_text::debug_string(std::filesystem::path(std::string(bytes))) == path,
        "a path renders like its bytes");

  std::string str;
  varnel_text::append_quoted_str(str, bytes);
  check(is_utf8(str), "quoted string is UTF-8");
  check(unquote(str, false) == bytes, "quoted string reads back to its bytes");
}

// Reads "[-]W[.F]unit" back into nanoseconds, checking the form is the canonical one.
void check_duration(std::int64_t count) {
  const std::string text = varnel_text::debug_string(std::chrono::nanoseconds(count));
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest.front() == '-';
  check(negative == (count < 0), "minus sign only for negative durations");
  if (negative) rest.remove_prefix(1);
  struct Unit {
    std::string_view suffix;
    unsigned __int128 nanos;
  };
  // The order matters: every other suffix also ends in "s", so seconds must be tried last or "5ms"
  // would match them.
  constexpr Unit kUnits[] = {{"ms", 1'000'000}, {"\u00b5s", 1'000}, {"ns", 1}, {"s", 1'000'000'000}};
  const Unit* unit = nullptr;
  for (const Unit& candidate : kUnits) {
    if (rest.ends_with(candidate.suffix)) {
      unit = &candidate;
      break;
    }
  }
  // Has to come before the next line, which dereferences unit.
  check(unit != nullptr, "duration has a unit");
  rest.remove_suffix(unit->suffix.size());
  unsigned __int128 whole = 0;
  std::size_t at = 0;
  for (; at < rest.size() && rest[at] >= '0' && rest[at] <= '9'; ++at) whole = whole * 10 + (rest[at] - '0');
  check(at > 0, "duration has a whole part");
  unsigned __int128 value = whole * unit->nanos;
  if (at < rest.size()) {
    // Refuses "1.ms" for its missing digits and "1.50ms" for its trailing zero.
    check(rest[at] == '.' && at + 1 < rest.size() && rest.back() != '0', "fraction is exact and trimmed");
    unsigned __int128 scale = unit->nanos;
    for (++at; at < rest.size(); ++at) {
      // Each digit divides scale by ten, so milliseconds allow six digits, seconds nine and
      // nanoseconds none. For "1.5ms", value starts at 1,000,000 and gains 5 * 100,000.
      check(rest[at] >= '0' && rest[at] <= '9' && scale >= 10, "fraction fits the unit");
      scale /= 10;
      value += static_cast<unsigned>(rest[at] - '0') * scale;
    }
  }
  // Widened before negating, because the smallest int64 has no positive counterpart in 64 bits.
  const unsigned __int128 magnitude =
      count < 0 ? static_cast<unsigned __int128>(-(static_cast<__int128>(count))) : count;
  check(value == magnitude, "duration reads back to its value");
  // Refuses "0.5ms", which belongs in microseconds; only zero may have a zero whole part.
  check(whole >= 1 || magnitude == 0, "largest unit with a whole part of at least one");
  // Refuses "1000ms", which should read "1s"; seconds have no larger unit, so their whole part is
  // unbounded.
  check(whole < 1000 || unit->nanos == 1'000'000'000, "no smaller unit than needed");
}

// Events whose paths, info and source come from the input, one rendering per line as the
// program prints them. (The program's own event type cannot be built here: clang 14 does not
// compile libstdc++ 12's range adaptors in its header; its paths go through the same quoting.)
void check_event_lines(FuzzedDataProvider& input) {
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 3);
  // Text already in the buffer, to show that debug_append adds to it rather than overwriting it.
  std::string out = "kept\n";
  for (std::size_t n = 0; n < count; ++n) {
    ostrel_types::EventAttributesInner attributes;
    if (input.ConsumeBool()) attributes.info = input.ConsumeRandomLengthString(32);
    if (input.ConsumeBool()) attributes.source = input.ConsumeRandomLengthString(16);
    if (input.ConsumeBool()) attributes.tracker = input.ConsumeIntegral<std::size_t>();
    ostrel_types::Event event(ostrel_types::EventKind::create(ostrel_types::CreateKind::File));
    event.attrs = ostrel_types::EventAttributes(std::move(attributes));
    const std::size_t paths = input.ConsumeIntegralInRange<std::size_t>(0, 2);
    for (std::size_t k = 0; k < paths; ++k) event.add_path(input.ConsumeRandomLengthString(64));
    varnel_text::debug_append(out, event);
    // The only newline added here, so any extra one found below came out of a rendering.
    out += '\n';
  }
  check(out.starts_with("kept\n"), "rendering appends");
  const std::string_view lines = std::string_view(out).substr(5);
  check(is_utf8(lines), "event lines are UTF-8");
  std::size_t line_count = 0;
  for (char c : lines) {
    // Line feeds are not refused here but counted, and the total is compared with the number of
    // events.
    check(c != '\r' && c != '\0', "event lines hold no raw CR or NUL");
    line_count += c == '\n';
  }
  check(line_count == count, "one line per event");
}

}  // namespace

// The entry point libFuzzer calls for each input. The first value drawn picks one of the three
// checks and the rest of the input feeds it; empty input draws 0 and so tests quoting of an empty
// string.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      // The temporary string lives until the call returns, so the view check_quoting takes stays
      // valid.
      check_quoting(input.ConsumeRemainingBytesAsString());
      break;
    case 1:
      check_duration(input.ConsumeIntegral<std::int64_t>());
      break;
    default:
      check_event_lines(input);
      break;
  }
  return 0;
}

/*
 * Checks the whole buffer as UTF-8 before cutting it in one forward pass, so malformed input gives
 * an error and no partial list. NUL is valid UTF-8 and passes that check, which is why dropping
 * lines that hold one is a separate step.
 */
#include "path_lines.hpp"

#include <cstdint>

namespace varnel_program {

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Bounds of the second byte: narrower than 80..BF where a lead admits overlong forms,
    // surrogates or values above U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 and above
    // exceed the range, so these all reach the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before the later bytes are read: a lone E2 at the end leaves 1 byte where 3 are
    // needed.
    if (bytes.size() - i < length) return false;
    const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

varnel_util::Expected<std::vector<std::string>, varnel_util::IoError> split_path_lines(
    std::string_view bytes) {
  if (!is_valid_utf8(bytes)) {
    return varnel_util::unexpected(varnel_util::IoError::custom(
        varnel_util::IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t feed = bytes.find('\n', start);
    if (feed == std::string_view::npos) {
      // A last line without terminator keeps a trailing carriage return: only CR LF is a line end.
      lines.emplace_back(bytes.substr(start));
      break;
    }
    // For "a\r\nb\r" this yields "a", and the unterminated rest stays "b\r".
    std::string_view line = bytes.substr(start, feed - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = feed + 1;
  }
  return lines;
}

std::vector<std::string> lines_naming_paths(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& line) { return line.find('\0') != std::string::npos; });
  return lines;
}

}  // namespace varnel_program

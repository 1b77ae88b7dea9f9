/*
 * Appends integers in decimal to the caller's string through a stack buffer.
 */
#include <charconv>
#include <cstdint>

#include "varnel_text/debug.hpp"

namespace varnel_text {

void append_integer(std::string& out, std::int64_t value) {
  // The longest results have 20 characters, such as -9223372036854775808, so to_chars cannot run
  // out of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_unsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace varnel_text

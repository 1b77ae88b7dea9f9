#include <cstdint>

#include "varnel_text/debug.hpp"
#include "varnel_text/escape.hpp"

namespace varnel_text {
namespace {

struct Unit {
  std::uint64_t nanos;
  const char* suffix;
};

// Largest first: a duration is written in the first unit whose whole part is at least 1.
constexpr Unit kUnits[] = {
    {1'000'000'000, "s"},
    {1'000'000, "ms"},
    {1'000, "\u00b5s"},
    {1, "ns"},
};

}  // namespace

void append_duration(std::string& out, std::chrono::nanoseconds duration) {
  // Negative durations do not occur in renderings; they are written with a leading minus.
  std::int64_t count = duration.count();
  std::uint64_t nanos;
  if (count < 0) {
    out += '-';
    nanos = static_cast<std::uint64_t>(-(count + 1)) + 1;
  } else {
    nanos = static_cast<std::uint64_t>(count);
  }
  const Unit* unit = &kUnits[3];
  for (const Unit& candidate : kUnits) {
    if (nanos >= candidate.nanos) {
      unit = &candidate;
      break;
    }
  }
  append_unsigned(out, nanos / unit->nanos);
  std::uint64_t fraction = nanos % unit->nanos;
  if (fraction != 0) {
    // The exact fraction: all digits of the remainder, then trailing zeros dropped.
    std::string digits;
    for (std::uint64_t scale = unit->nanos / 10; scale > 0; scale /= 10) {
      digits += static_cast<char>('0' + (fraction / scale) % 10);
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += unit->suffix;
}

}  // namespace varnel_text

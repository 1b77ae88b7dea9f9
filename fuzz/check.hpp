#pragma once
// What a fuzz target does when a property fails: name it and end through the broken-invariant
// exit, so libFuzzer keeps the input as a crash. A plain assert would vanish from an NDEBUG build.
#include <string>

#include "varnel_util/broken_invariant.hpp"

namespace varnel_fuzz {

inline void check(bool holds, const char* property) {
  if (holds) return;
  varnel_util::broken_invariant(std::string("property failed: ") + property);
}

}  // namespace varnel_fuzz

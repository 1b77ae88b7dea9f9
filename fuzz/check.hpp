#pragma once
// What a fuzz target does when a property fails: name it and abort, so libFuzzer keeps the
// input as a crash. A plain assert would vanish from an NDEBUG build.
#include <cstdio>
#include <cstdlib>

namespace varnel_fuzz {

inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

}  // namespace varnel_fuzz

#pragma once
// A job identifier: the thread that made it and a counter. Copied by value.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace varnel {

struct Id {
  std::uint64_t thread = 1;  // never zero
  std::uint64_t counter = 0;

  friend bool operator==(const Id&, const Id&) = default;
};

// Id { thread: 1, counter: 2 }
void render_debug(std::string& out, const Id& id);

}  // namespace varnel

template <>
struct std::hash<varnel::Id> {
  // Feeds `thread`, then `counter`.
  std::size_t operator()(const varnel::Id& id) const noexcept {
    std::size_t seed = std::hash<std::uint64_t>{}(id.thread);
    seed ^= std::hash<std::uint64_t>{}(id.counter) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

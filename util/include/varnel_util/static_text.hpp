#pragma once
// Text that lives for the whole program. Only a string literal (or another array of static
// storage) can build one, so a value that keeps a StaticText cannot dangle: a view of a temporary
// std::string, which a std::string_view field would take silently, does not compile. It converts
// to std::string_view, and so renders (debug and display) as the text it holds.
#include <cstddef>
#include <string_view>

namespace varnel_util {

class StaticText {
 public:
  // consteval: the array must be a constant, which rules out everything but static storage.
  template <std::size_t N>
  consteval StaticText(const char (&literal)[N]) noexcept : text_(literal, N - 1) {}

  constexpr std::string_view view() const noexcept { return text_; }
  constexpr operator std::string_view() const noexcept { return text_; }

  // By content, with anything that converts to std::string_view (another StaticText included;
  // a comparison must not try to build a StaticText from a runtime value).
  friend constexpr bool operator==(StaticText a, std::string_view b) noexcept {
    return a.text_ == b;
  }

 private:
  std::string_view text_;
};

}  // namespace varnel_util

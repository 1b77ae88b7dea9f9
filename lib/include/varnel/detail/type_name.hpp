#pragma once
// The spelled-out name of a type, for renderings that name what a cell holds.
#include <string_view>

namespace varnel::detail {

template <class T>
constexpr std::string_view type_name() {
  // g++ writes "... [with T = <name>; std::string_view = ...]".
  constexpr std::string_view pretty = __PRETTY_FUNCTION__;
  constexpr std::string_view marker = "T = ";
  constexpr auto start = pretty.find(marker) + marker.size();
  constexpr auto end = pretty.find_first_of(";]", start);
  return pretty.substr(start, end - start);
}

}  // namespace varnel::detail

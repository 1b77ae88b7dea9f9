#pragma once
// Builds one visitor from several lambdas, for std::visit over the error variants.

namespace varnel::detail {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace varnel::detail

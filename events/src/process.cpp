/*
 * Appends the debug text of a process's end to a string, visiting the variant to pick the name
 * and, where there is one, the payload.
 */
#include "varnel_events/process.hpp"

#include <type_traits>

#include "varnel_text/debug.hpp"

namespace varnel_events {

void render_debug(std::string& out, const ProcessEnd& end) {
  std::visit(
      [&out](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        using varnel_text::TupleWriter;
        // Success and Continued carry no payload, so they render as bare words without
        // parentheses. The last branch catches every remaining type: a new alternative would print
        // as Continued unless it gets a branch before it.
        if constexpr (std::is_same_v<A, ProcessEnd::Success>) out += "Success";
        else if constexpr (std::is_same_v<A, ProcessEnd::ExitError>) TupleWriter(out, "ExitError").field(alternative.code).finish();
        else if constexpr (std::is_same_v<A, ProcessEnd::ExitSignal>) TupleWriter(out, "ExitSignal").field(alternative.signal).finish();
        else if constexpr (std::is_same_v<A, ProcessEnd::ExitStop>) TupleWriter(out, "ExitStop").field(alternative.code).finish();
        else if constexpr (std::is_same_v<A, ProcessEnd::Exception>) TupleWriter(out, "Exception").field(alternative.code).finish();
        else out += "Continued";
      },
      end.value());
}

}  // namespace varnel_events

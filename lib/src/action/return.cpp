#include "varnel/action/return.hpp"

#include "varnel_text/debug.hpp"

namespace varnel {

void render_debug(std::string& out, const ActionReturn& action_return) {
  const auto& value = action_return.value();
  if (const auto* sync = std::get_if<ActionReturn::Sync>(&value)) {
    varnel_text::TupleWriter(out, "Sync").field(sync->handler).finish();
  } else {
    // A pending task has nothing to show.
    out += "Async";
  }
}

}  // namespace varnel

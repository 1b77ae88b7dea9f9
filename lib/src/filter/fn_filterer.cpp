/*
 * Renders the filterer as a tuple holding just its stored name.
 */
#include "varnel/filter/fn_filterer.hpp"

#include "varnel_text/debug.hpp"

namespace varnel {

void FnFilterer::render(std::string& out) const {
  varnel_text::TupleWriter(out, "FnFilterer").field(name_).finish();
}

}  // namespace varnel

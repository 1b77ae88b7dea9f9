/*
 * Passes every event at any priority and never returns an error.
 */
#include "varnel/filter/filterer.hpp"

namespace varnel {

void NoopFilterer::render(std::string& out) const { out += "()"; }

varnel_util::Expected<bool, RuntimeError> NoopFilterer::check_event(
    const varnel_events::Event&, varnel_events::Priority) const {
  return true;
}

}  // namespace varnel

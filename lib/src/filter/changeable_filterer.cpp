/*
 * Forwards rendering and event checks to a filterer that can be swapped through replace(). Both
 * the constructor and replace() pass their argument through or_noop(), so a null pointer becomes a
 * filterer that accepts everything.
 */
#include "varnel/filter/changeable_filterer.hpp"

#include "varnel_text/debug.hpp"

namespace varnel {

ChangeableFilterer::ChangeableFilterer() : ChangeableFilterer(std::make_shared<NoopFilterer>()) {}

namespace {
std::shared_ptr<const Filterer> or_noop(std::shared_ptr<const Filterer> filterer) {
  if (!filterer) return std::make_shared<NoopFilterer>();
  return filterer;
}
}  // namespace

ChangeableFilterer::ChangeableFilterer(std::shared_ptr<const Filterer> filterer)
    : filterer_(or_noop(std::move(filterer))) {}

void ChangeableFilterer::replace(std::shared_ptr<const Filterer> filterer) {
  filterer_.replace(or_noop(std::move(filterer)));
}

void ChangeableFilterer::render(std::string& out) const {
  std::string inner;
  get()->render(inner);
  varnel_text::RecordWriter(out, "ChangeableFilterer").field("filterer", inner).finish_non_exhaustive();
}

varnel_util::Expected<bool, RuntimeError> ChangeableFilterer::check_event(
    const varnel_events::Event& event, varnel_events::Priority priority) const {
  // Looked up once per check, so a single filterer answers the whole call and its errors pass
  // through unchanged.
  const auto current = get();
  return current->check_event(event, priority);
}

}  // namespace varnel

#pragma once
// A filterer made from a callable, for filters that need no class of their own:
//
//   config.set_filterer(varnel::filter_fn("skip .git", [](const varnel_events::Event& event) {
//     return !mentions_git_directory(event);
//   }));
//
// The callable takes the event, or the event and its priority, and returns either a verdict
// (true: keep, false: drop) or varnel_util::Expected<bool, RuntimeError> when it can fail. It is
// called from the collecting task, one event at a time, but from whichever runtime thread runs
// that task: it must be safe to call from any thread and must not block for long.
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "varnel/error.hpp"
#include "varnel/filter/filterer.hpp"
#include "varnel_events/event.hpp"
#include "varnel_util/expected.hpp"

namespace varnel {

class FnFilterer final : public Filterer {
 public:
  using Verdict = varnel_util::Expected<bool, RuntimeError>;
  using Check = std::function<Verdict(const varnel_events::Event&, varnel_events::Priority)>;

  FnFilterer(std::string name, Check check) : name_(std::move(name)), check_(std::move(check)) {}

  const std::string& name() const noexcept { return name_; }

  // FnFilterer("skip .git")
  void render(std::string& out) const override;
  Verdict check_event(const varnel_events::Event& event,
                      varnel_events::Priority priority) const override {
    return check_(event, priority);
  }

 private:
  std::string name_;
  Check check_;
};

namespace detail {
template <class F>
FnFilterer::Verdict call_filter(const F& callable, const varnel_events::Event& event,
                                varnel_events::Priority priority) {
  if constexpr (std::is_invocable_v<const F&, const varnel_events::Event&, varnel_events::Priority>) {
    return callable(event, priority);
  } else {
    return callable(event);
  }
}
}  // namespace detail

// The callable's result must convert to bool or to Expected<bool, RuntimeError>.
template <class F>
  requires std::is_invocable_v<const F&, const varnel_events::Event&, varnel_events::Priority> ||
           std::is_invocable_v<const F&, const varnel_events::Event&>
std::shared_ptr<const Filterer> filter_fn(std::string name, F callable) {
  return std::make_shared<const FnFilterer>(
      std::move(name),
      [callable = std::move(callable)](const varnel_events::Event& event,
                                       varnel_events::Priority priority) {
        return detail::call_filter(callable, event, priority);
      });
}

}  // namespace varnel

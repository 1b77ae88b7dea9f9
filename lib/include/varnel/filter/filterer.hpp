#pragma once
// Event filters: called for every event that is neither urgent nor empty, from any thread.
#include <memory>
#include <string>

#include "varnel/error.hpp"
#include "varnel_events/event.hpp"
#include "varnel_util/expected.hpp"

namespace varnel {

class Filterer {
 public:
  virtual ~Filterer() = default;
  // The filter's text form for diagnostics.
  virtual void render(std::string& out) const = 0;
  // true: keep the event; false: drop it; an error is reported and drops the event.
  // Must not block for long: no further events are taken from the queue meanwhile.
  virtual varnel_util::Expected<bool, RuntimeError> check_event(
      const varnel_events::Event& event, varnel_events::Priority priority) const = 0;
};

inline void render_debug(std::string& out, const Filterer& filterer) { filterer.render(out); }

// Passes every event; renders as "()".
class NoopFilterer final : public Filterer {
 public:
  void render(std::string& out) const override;
  varnel_util::Expected<bool, RuntimeError> check_event(
      const varnel_events::Event& event, varnel_events::Priority priority) const override;
};

}  // namespace varnel

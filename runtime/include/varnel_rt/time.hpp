#pragma once
// Sleeping. Timers are the runtime's only wake-ups; an idle runtime never wakes by itself.
#include "varnel_rt/clock.hpp"
#include "varnel_rt/task.hpp"

namespace varnel_rt {

// Return at or after `deadline` (the timer rounds up to its resolution). Cancellable.
Task<void> sleep_until(Clock::time_point deadline);
Task<void> sleep_for(Clock::duration duration);

}  // namespace varnel_rt

#pragma once
// Drains the event queue into one batch: a fixed window from the first accepted event, cut short
// by an urgent event. Each event that is neither urgent nor empty goes through the filterer.
#include <memory>
#include <optional>
#include <vector>

#include "varnel/detail/channels.hpp"
#include "varnel/config.hpp"
#include "varnel/error.hpp"
#include "varnel_events/event.hpp"
#include "varnel_rt/clock.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel {

// A non-empty batch; nothing once the event queue is closed; or the error queue's closing while
// a filter error was being reported.
using CollectResult =
    varnel_util::Expected<std::optional<std::vector<varnel_events::Event>>, CriticalError>;

// `events` must outlive the returned task. `last` is replaced by the arrival time of the batch's
// first accepted event before it is used.
varnel_rt::Task<CollectResult> throttle_collect(std::shared_ptr<Config> config,
                                                EventReceiver& events, ErrorSender errors,
                                                varnel_rt::Clock::time_point last);

}  // namespace varnel

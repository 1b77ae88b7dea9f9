#pragma once
// The main task: waits behind the start lock, starts the five tasks and supervises them.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "varnel/detail/channels.hpp"
#include "varnel/config.hpp"
#include "varnel/varnel.hpp"
#include "varnel_rt/notify.hpp"
#include "varnel_rt/task.hpp"

namespace varnel {

// Nothing when a queue of `capacity` can be built (at least 1); otherwise the error that says which
// setting is unusable: "external(critical): event_channel_size must be at least 1".
std::optional<CriticalError> check_queue_capacity(std::string_view setting, std::size_t capacity);

varnel_rt::Task<MainResult> main_task(std::shared_ptr<varnel_rt::NotifyOne> start_lock,
                                      std::shared_ptr<Config> config, EventSender events_in,
                                      EventReceiver events_out, StartOptions options);

}  // namespace varnel

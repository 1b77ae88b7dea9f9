#pragma once
// The main task: waits behind the start lock, starts the five tasks and supervises them.
#include <memory>

#include "varnel/detail/channels.hpp"
#include "varnel/config.hpp"
#include "varnel/varnel.hpp"
#include "varnel_rt/notify.hpp"
#include "varnel_rt/task.hpp"

namespace varnel {

varnel_rt::Task<MainResult> main_task(std::shared_ptr<varnel_rt::NotifyOne> start_lock,
                                      std::shared_ptr<Config> config, EventSender events_in,
                                      EventReceiver events_out);

}  // namespace varnel

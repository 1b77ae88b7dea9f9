#pragma once
// The action worker: collects batches, calls the action handler once per batch and carries out
// what the handler asks for (taking over new jobs, quitting, forgetting dead jobs).
#include <memory>

#include "varnel/detail/channels.hpp"
#include "varnel/config.hpp"
#include "varnel/error.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel {

varnel_rt::Task<varnel_util::Expected<void, CriticalError>> action_worker(
    std::shared_ptr<Config> config, ErrorSender errors, EventReceiver events);

}  // namespace varnel

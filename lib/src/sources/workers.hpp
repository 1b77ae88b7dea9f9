#pragma once
// Entry points of the three event sources, started by the main task. Each ends with success or
// a CriticalError; each sends events on its own end of the event queue and reports non-fatal
// errors on the error queue.
#include <memory>

#include "varnel/detail/channels.hpp"
#include "varnel/config.hpp"
#include "varnel/error.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel::sources {

using SourceResult = varnel_util::Expected<void, CriticalError>;

varnel_rt::Task<SourceResult> fs_worker(std::shared_ptr<Config> config, ErrorSender errors,
                                        EventSender events);
varnel_rt::Task<SourceResult> signal_worker(std::shared_ptr<Config> config, ErrorSender errors,
                                            EventSender events);
varnel_rt::Task<SourceResult> keyboard_worker(std::shared_ptr<Config> config, ErrorSender errors,
                                              EventSender events);

}  // namespace varnel::sources

#pragma once
// The library's two queues: the bounded priority queue of events and the bounded error queue.
#include <utility>

#include "varnel/error.hpp"
#include "varnel_events/event.hpp"
#include "varnel_rt/mpsc.hpp"
#include "varnel_rt/priority_queue.hpp"

namespace varnel {

using EventSender =
    decltype(varnel_rt::priority::bounded<varnel_events::Event, varnel_events::Priority>(1).first);
using EventReceiver =
    decltype(varnel_rt::priority::bounded<varnel_events::Event, varnel_events::Priority>(1).second);
using ErrorSender = decltype(varnel_rt::mpsc::bounded<RuntimeError>(1).first);
using ErrorReceiver = decltype(varnel_rt::mpsc::bounded<RuntimeError>(1).second);

}  // namespace varnel

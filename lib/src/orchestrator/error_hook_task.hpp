#pragma once
// The error hook task: the one consumer of the error queue. It logs each runtime error, hands it
// to the error handler and turns a critical error the handler sets, or an exit request, into the
// end of its task.
#include "varnel/changeable.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel/error.hpp"
#include "varnel/error_hook.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel {

varnel_rt::Task<varnel_util::Expected<void, CriticalError>> error_hook(
    ErrorReceiver errors, ChangeableFn<ErrorHook, void> handler);

}  // namespace varnel

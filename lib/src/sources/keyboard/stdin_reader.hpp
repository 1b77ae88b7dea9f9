#pragma once
// The detached task that reads standard input until its end, or until it is told to stop.
#include <chrono>

#include "sources/queue_sends.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel_rt/oneshot.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel::sources::keyboard {

// A read that fails is retried after this pause...
inline constexpr std::chrono::milliseconds kPauseAfterFailedRead{100};
// ...and after this many failures in a row (opening the input counts as a read) the reader
// gives up: an input that can never be read must not keep a thread busy.
inline constexpr unsigned kFailedReadsBeforeGivingUp = 10;

// Reads and discards input. At end of input it queues Keyboard(Eof) once and ends. It ends
// without an event when `close` fires or its sender is dropped, and after repeated failures.
varnel_rt::Task<SendOutcome> watch_stdin(ErrorSender errors, EventSender events,
                                         varnel_rt::OneshotReceiver<varnel_util::Unit> close);

}  // namespace varnel::sources::keyboard

#pragma once
// What the program prints for one batch: each event's one-line rendering, then "[Quitting...]"
// when the batch carries a signal.
#include <span>
#include <string>
#include <string_view>

#include "varnel_events/event.hpp"

namespace varnel_program {

inline constexpr std::string_view kQuittingLine = "[Quitting...]\n";

// Appends one line per event, in batch order, and the quitting line when asked. The text is
// reserved up front from an estimate, so rendering a batch of ASCII paths allocates once.
void render_batch(std::string& out, std::span<const varnel_events::Event> events, bool quitting);

// Prints a batch to `fd` a slice of events at a time, under one hold of the lock that
// write_to_stderr takes: a burst's batch is never rendered whole (its text would add about
// as much memory again as its events hold), and its lines stay together all the same.
// A descriptor that is full (a slow reader, even with O_NONBLOCK set by another process) is
// waited for, so a stopped reader holds the program here until it reads again. False when
// the output failed for good (a full device, a closed pipe): the rest of the batch is not
// written.
[[nodiscard]] bool write_batch(int fd, std::span<const varnel_events::Event> events, bool quitting);

// Writes `text` to standard error in one locked call (repeated only for partial writes, and
// waiting while the descriptor is full), so the lines of a batch are never interleaved with
// other output of the process. False when the output failed for good.
[[nodiscard]] bool write_to_stderr(std::string_view text);

}  // namespace varnel_program

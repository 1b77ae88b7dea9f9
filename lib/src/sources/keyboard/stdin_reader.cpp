#include "sources/keyboard/stdin_reader.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "sources/keyboard/keyboard_event.hpp"
#include "sources/log_targets.hpp"
#include "varnel_log/log.hpp"
#include "varnel_rt/race.hpp"
#include "varnel_rt/stdin.hpp"
#include "varnel_rt/time.hpp"
#include "varnel_util/io_error.hpp"

namespace varnel::sources::keyboard {
namespace {

using CloseSignal = varnel_rt::OneshotReceiver<varnel_util::Unit>;
using ReadResult = varnel_util::Expected<std::size_t, varnel_util::IoError>;

// One read, unless the close signal comes first (then nothing). An unfinished read is
// abandoned; the reader keeps what it read for a later call, which never comes.
varnel_rt::Task<std::optional<ReadResult>> read_unless_closed(varnel_rt::StdinReader& input,
                                                              std::span<std::byte> buffer,
                                                              const CloseSignal& close) {
  auto reading = input.read_some(buffer);
  auto closing = close.recv();
  auto first = co_await varnel_rt::race(std::move(reading), std::move(closing));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

// Waits out the pause after a failed read; false when the close signal comes first.
varnel_rt::Task<bool> pause_unless_closed(const CloseSignal& close) {
  auto pausing = varnel_rt::sleep_for(kPauseAfterFailedRead);
  auto closing = close.recv();
  auto first = co_await varnel_rt::race(std::move(pausing), std::move(closing));
  co_return first.index() == 0;
}

}  // namespace

varnel_rt::Task<SendOutcome> watch_stdin(ErrorSender errors, EventSender events, CloseSignal close) {
  std::optional<varnel_rt::StdinReader> input;
  std::array<std::byte, 10> buffer{};  // what is read is never looked at
  unsigned failures_in_a_row = 0;

  for (;;) {
    ReadResult got;
    if (!input) {
      auto opened = varnel_rt::StdinReader::open();
      if (opened) {
        input.emplace(std::move(*opened));
      } else {
        got = varnel_util::unexpected(std::move(opened).error());
      }
    }
    if (input) {
      auto read = co_await read_unless_closed(*input, buffer, close);
      if (!read) co_return SendOutcome();
      got = std::move(*read);
    }

    if (got && *got == 0) {
      co_return co_await send_event(errors, events, varnel_events::Keyboard::Eof);
    }
    if (got) {
      failures_in_a_row = 0;
      continue;
    }
    // Without the pause and the limit, an input that fails at once (a broken descriptor)
    // would turn this loop into a spin.
    if (++failures_in_a_row >= kFailedReadsBeforeGivingUp) {
      VARNEL_LOG(Error, kKeyboardLogTarget, "standard input keeps failing, no longer reading it",
                 varnel_log::debug("err", got.error()));
      co_return SendOutcome();
    }
    const bool keep_reading = co_await pause_unless_closed(close);
    if (!keep_reading) co_return SendOutcome();
  }
}

}  // namespace varnel::sources::keyboard

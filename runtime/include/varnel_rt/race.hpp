#pragma once
// race(a, b): runs two tasks at once and returns the outcome of the first to finish; the other is
// aborted and has ended before race() returns, so both may borrow from the caller's frame. If
// both finish at nearly the same moment, the loser's value is dropped.
#include <exception>
#include <memory>
#include <type_traits>
#include <variant>

#include "varnel_rt/detail/task_context.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel_rt {

// void results race as varnel_util::Unit.
template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, varnel_util::Unit, T>;

namespace detail {
template <class T>
RaceValue<T> take_race_value(TaskState<T>& state) {
  if constexpr (std::is_void_v<T>) {
    state.take_or_rethrow();
    return {};
  } else {
    return state.take_or_rethrow();
  }
}
}  // namespace detail

// A winner that ended with an exception rethrows it here. Cancellable: aborting the caller aborts
// both tasks and waits for them to end before Cancelled propagates.
template <class A, class B>
Task<std::variant<RaceValue<A>, RaceValue<B>>> race(Task<A> first, Task<B> second) {
  using Result = std::variant<RaceValue<A>, RaceValue<B>>;
  detail::throw_if_cancelled();
  detail::RuntimeCore& runtime = detail::current_runtime();
  auto finished = std::make_shared<detail::CompletionQueue>();
  auto first_state = detail::start_task(runtime, std::move(first));
  auto second_state = detail::start_task(runtime, std::move(second));
  detail::watch_completion(*first_state, finished);
  detail::watch_completion(*second_state, finished);

  std::exception_ptr interrupted;
  std::uint64_t winner = 0;
  try {
    winner = co_await detail::next_completion(finished);
  } catch (...) {
    interrupted = std::current_exception();
  }
  if (winner != first_state->id()) first_state->request_abort();
  if (winner != second_state->id()) second_state->request_abort();
  // Neither task may outlive this frame: they can hold references into the caller's.
  co_await detail::wait_finished(first_state, detail::Abortable::No);
  co_await detail::wait_finished(second_state, detail::Abortable::No);
  if (interrupted) std::rethrow_exception(interrupted);
  if (winner == first_state->id()) {
    RaceValue<A> value = detail::take_race_value(*first_state);
    co_return Result(std::in_place_index<0>, std::move(value));
  }
  RaceValue<B> value = detail::take_race_value(*second_state);
  co_return Result(std::in_place_index<1>, std::move(value));
}

}  // namespace varnel_rt

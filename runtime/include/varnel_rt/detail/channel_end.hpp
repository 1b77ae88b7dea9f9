#pragma once
// One end of a channel: a share of the state both ends point to, plus the step that tells the
// other end this one is gone. The step runs exactly once per end that holds a state: when the end
// is destroyed or assigned over. A moved-from end holds nothing and runs nothing, so a moved
// sender is never counted as gone twice and a moved receiver does not close the channel.
#include <memory>
#include <utility>

namespace varnel_rt::detail {

// `Release{}(state)` runs without the state's mutex held; it takes the mutex itself.
template <class State, class Release>
class ChannelEnd {
 public:
  explicit ChannelEnd(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
  ChannelEnd(const ChannelEnd&) = delete;
  ChannelEnd& operator=(const ChannelEnd&) = delete;
  ChannelEnd(ChannelEnd&&) noexcept = default;
  ChannelEnd& operator=(ChannelEnd&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelEnd() { release(); }

  // False for a moved-from end.
  explicit operator bool() const noexcept { return state_ != nullptr; }
  State& operator*() const noexcept { return *state_; }
  State* operator->() const noexcept { return state_.get(); }
  // For waits, which keep the state alive while they are parked.
  const std::shared_ptr<State>& shared() const noexcept { return state_; }

 private:
  void release() noexcept {
    if (state_) Release{}(*state_);
  }
  std::shared_ptr<State> state_;
};

}  // namespace varnel_rt::detail

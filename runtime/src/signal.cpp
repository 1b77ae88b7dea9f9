#include "varnel_rt/signal.hpp"

#include <boost/asio/signal_set.hpp>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "runtime_core.hpp"
#include "varnel_rt/detail/wait.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_rt {
namespace detail {

// One listener: an Asio signal_set kept waiting for as long as the listener exists. Deliveries
// are counted in `pending` (guarded by the hub's mutex) and taken by recv()/recv_any() in the
// task, so a cancelled wait never loses one.
class SignalState : public std::enable_shared_from_this<SignalState> {
 public:
  SignalState(RuntimeCore& runtime, int signal_number)
      : hub(runtime.signal_hub), signal_number(signal_number), signals_(runtime.io) {}

  boost::system::error_code add() {
    boost::system::error_code error;
    signals_.add(signal_number, error);
    return error;
  }

  void start() {
    std::lock_guard lock(mutex_);
    arm();
  }

 private:
  // Requires mutex_: a handler on another thread may re-arm while async_wait is still returning.
  void arm() {
    signals_.async_wait([self = shared_from_this()](const boost::system::error_code& error, int) {
      if (error) return;  // operation_aborted: the listener is closing
      {
        std::lock_guard lock(self->hub->mutex);
        ++self->pending;
        self->hub->waiters.wake_all();
      }
      std::lock_guard lock(self->mutex_);
      if (!self->closed_) self->arm();
    });
  }

 public:
  // Removes this listener's registration and cancels the pending wait, whose handler then drops
  // its reference to this state. The signal stays caught: the runtime keeps its own registration.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    boost::system::error_code ignored;
    signals_.clear(ignored);
    signals_.cancel(ignored);
  }

  // Requires the hub's mutex.
  bool take_one() {
    if (pending == 0) return false;
    --pending;
    return true;
  }

  const std::shared_ptr<SignalHub> hub;
  const int signal_number;
  std::size_t pending = 0;

 private:
  std::mutex mutex_;  // the signal_set is not thread-safe: its handler re-arms it, close() ends it
  bool closed_ = false;
  boost::asio::signal_set signals_;
};

}  // namespace detail

varnel_util::Expected<SignalListener, varnel_util::IoError> SignalListener::create(int signal_number) {
  detail::RuntimeCore& runtime = detail::current_runtime();
  auto state = std::make_shared<detail::SignalState>(runtime, signal_number);
  // Before anything of this runtime installs a handler: what the process had is saved now and
  // put back when the runtime is destroyed.
  runtime.signal_catcher.hold(signal_number);
  if (auto error = state->add()) return varnel_util::unexpected(varnel_util::IoError::from_errno(error.value()));
  // After the listener's own registration: a delivery that was pending while the signal was
  // blocked arrives once the runtime accepts it, and this listener must already count it.
  if (auto kept = runtime.signal_catcher.keep(signal_number); !kept) {
    return varnel_util::unexpected(std::move(kept).error());
  }
  state->start();
  return SignalListener(std::move(state));
}

SignalListener::SignalListener(std::shared_ptr<detail::SignalState> state) : state_(std::move(state)) {}
SignalListener::SignalListener(SignalListener&&) noexcept = default;
SignalListener& SignalListener::operator=(SignalListener&& other) noexcept {
  if (this != &other) {
    if (state_) state_->close();
    state_ = std::move(other.state_);
  }
  return *this;
}
SignalListener::~SignalListener() {
  if (state_) state_->close();
}

int SignalListener::signal_number() const noexcept { return state_->signal_number; }

std::size_t SignalListener::pending() const {
  std::lock_guard lock(state_->hub->mutex);
  return state_->pending;
}

namespace {
// Works on the listeners' states, taken when the wait is created, so the listener objects may
// move while a wait is parked.
Task<std::size_t> take_delivery(std::vector<std::shared_ptr<detail::SignalState>> states, std::size_t start) {
  detail::throw_if_cancelled();
  auto hub = states.front()->hub;
  std::unique_lock lock(hub->mutex);
  for (;;) {
    for (std::size_t step = 0; step < states.size(); ++step) {
      std::size_t index = (start + step) % states.size();
      if (states[index]->take_one()) co_return index;
    }
    detail::Park park(lock, hub, hub->waiters);
    co_await park;
    lock = std::unique_lock(hub->mutex);
  }
}

Task<void> take_one_delivery(std::shared_ptr<detail::SignalState> state) {
  std::vector<std::shared_ptr<detail::SignalState>> states{std::move(state)};
  co_await take_delivery(std::move(states), 0);
}
}  // namespace

Task<void> SignalListener::recv() { return take_one_delivery(state_); }

Task<std::size_t> recv_any(std::span<SignalListener* const> listeners, std::size_t start) {
  if (listeners.empty()) throw std::invalid_argument("recv_any needs at least one listener");
  std::vector<std::shared_ptr<detail::SignalState>> states;
  states.reserve(listeners.size());
  for (SignalListener* listener : listeners) states.push_back(listener->state_);
  return take_delivery(std::move(states), start);
}

void render_debug(std::string& out, const SignalListener& listener) {
  varnel_text::RecordWriter(out, "SignalListener").field("signal", listener.signal_number()).finish();
}

}  // namespace varnel_rt

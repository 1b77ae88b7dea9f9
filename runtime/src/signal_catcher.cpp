#include "signal_catcher.hpp"

#include <pthread.h>
#include <signal.h>

#include <boost/asio/signal_set.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "signal_dispositions.hpp"

namespace varnel_rt::detail {

class SignalCatcher::Impl {
 public:
  explicit Impl(boost::asio::io_context& io) : registrations_(io) {
    ::sigemptyset(&accepted_);
    ::sigemptyset(&held_);
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    if (receiver_.joinable()) receiver_.join();
    // The last registration of a signal sets its default action; what the process had before
    // replaces that right after.
    boost::system::error_code ignored;
    registrations_.clear(ignored);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (::sigismember(&held_, signal_number) == 1) release_disposition(signal_number);
    }
  }

  void hold(int signal_number) {
    std::lock_guard lock(mutex_);
    if (signal_number <= 0 || signal_number >= NSIG || ::sigismember(&held_, signal_number) == 1) {
      return;
    }
    hold_disposition(signal_number);
    ::sigaddset(&held_, signal_number);
  }

  varnel_util::Expected<void, varnel_util::IoError> keep(int signal_number) {
    std::lock_guard lock(mutex_);
    if (signal_number > 0 && signal_number < NSIG && ::sigismember(&accepted_, signal_number) == 1) {
      return {};
    }
    boost::system::error_code error;
    // Never waited on: Asio only counts the deliveries it holds for this set.
    registrations_.add(signal_number, error);
    if (error) return varnel_util::unexpected(varnel_util::IoError::from_errno(error.value()));
    // Asio installs its handler without SA_RESTART: another thread's blocking read would fail
    // with EINTR at every delivery.
    make_restartable(signal_number);
    ::sigaddset(&accepted_, signal_number);
    if (!receiver_.joinable()) receiver_ = std::thread([this] { receive(); });
    changed_.notify_one();
    return {};
  }

 private:
  // The handlers run here, interrupting the wait: they only write to Asio's pipe, and the
  // runtime's threads pick the deliveries up from there.
  void receive() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Unblocking delivers at once what is pending for the process.
      ::pthread_sigmask(SIG_UNBLOCK, &accepted_, nullptr);
      if (stopping_) return;
      changed_.wait(lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  sigset_t accepted_;
  sigset_t held_;  // signals whose earlier disposition this runtime holds saved
  bool stopping_ = false;
  boost::asio::signal_set registrations_;
  std::thread receiver_;
};

SignalCatcher::SignalCatcher(boost::asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
SignalCatcher::~SignalCatcher() = default;

void SignalCatcher::hold(int signal_number) { impl_->hold(signal_number); }

varnel_util::Expected<void, varnel_util::IoError> SignalCatcher::keep(int signal_number) {
  return impl_->keep(signal_number);
}

}  // namespace varnel_rt::detail

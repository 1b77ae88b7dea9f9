#include "varnel_rt/stdin.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "runtime_core.hpp"
#include "varnel_rt/detail/wait.hpp"

namespace varnel_rt {
namespace detail {

// The reader's side that outlives a cancelled read: Asio reads into `buffer` (never into the
// caller's memory, which a cancelled task may already have freed), and the bytes stay here until
// a read_some() hands them out.
class StdinState : public SyncState, public std::enable_shared_from_this<StdinState> {
 public:
  explicit StdinState(RuntimeCore& runtime) : descriptor(runtime.io) {}

  // Requires the mutex and no read in flight.
  void start_read() {
    read_in_flight = true;
    descriptor.async_read_some(
        boost::asio::buffer(buffer),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t count) {
          std::lock_guard lock(self->mutex);
          self->finish_read(error, count);
          self->reader.wake_all();
        });
  }

  // Requires the mutex.
  void finish_read(const boost::system::error_code& error, std::size_t count) {
    read_in_flight = false;
    if (!error) {
      begin = 0;
      end = count;
      at_end = count == 0;
    } else if (error == boost::asio::error::eof || error == boost::asio::error::bad_descriptor) {
      at_end = true;  // a descriptor that became invalid counts as end of input
    } else if (error != boost::asio::error::operation_aborted) {
      failure = varnel_util::IoError::from_errno(error.value());
    }
  }

  // Puts the descriptor back into blocking mode (Asio leaves O_NONBLOCK on the file description,
  // which a terminal shares with the parent shell) and closes it. A read in flight is cancelled;
  // its handler keeps this state, and so the buffer it writes into, alive.
  void close() {
    std::lock_guard lock(mutex);
    if (!descriptor.is_open()) return;
    int fd = descriptor.release();
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ::close(fd);
    at_end = true;
  }

  boost::asio::posix::stream_descriptor descriptor;
  std::vector<std::byte> buffer = std::vector<std::byte>(4096);
  std::size_t begin = 0;  // unread bytes are buffer[begin, end)
  std::size_t end = 0;
  bool read_in_flight = false;
  bool at_end = false;
  std::optional<varnel_util::IoError> failure;
  WaitList reader;
};

}  // namespace detail

StdinReader::StdinReader(std::shared_ptr<detail::StdinState> state) : state_(std::move(state)) {}
StdinReader::StdinReader(StdinReader&&) noexcept = default;
StdinReader& StdinReader::operator=(StdinReader&& other) noexcept {
  if (this != &other) {
    if (state_) state_->close();
    state_ = std::move(other.state_);
  }
  return *this;
}
StdinReader::~StdinReader() {
  if (state_) state_->close();
}

varnel_util::Expected<StdinReader, varnel_util::IoError> StdinReader::open() {
  int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (fd == -1 && errno != EBADF) return varnel_util::unexpected(varnel_util::IoError::last_os_error());
  return from_fd(fd);
}

StdinReader StdinReader::from_fd(int fd) {
  auto state = std::make_shared<detail::StdinState>(detail::current_runtime());
  boost::system::error_code error;
  if (fd >= 0) state->descriptor.assign(fd, error);
  if (fd < 0 || error) {
    if (fd >= 0) ::close(fd);
    state->at_end = true;
  }
  return StdinReader(std::move(state));
}

namespace {
Task<varnel_util::Expected<std::size_t, varnel_util::IoError>> read_into(
    std::shared_ptr<detail::StdinState> state, std::span<std::byte> out) {
  detail::throw_if_cancelled();
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->begin < state->end) {
      std::size_t count = std::min(out.size(), state->end - state->begin);
      std::memcpy(out.data(), state->buffer.data() + state->begin, count);
      state->begin += count;
      co_return count;
    }
    if (state->failure) {
      varnel_util::IoError failure = std::move(*state->failure);
      state->failure.reset();
      co_return varnel_util::unexpected(std::move(failure));
    }
    if (state->at_end || out.empty()) co_return std::size_t{0};
    if (!state->read_in_flight) state->start_read();
    detail::Park park(lock, state, state->reader);
    co_await park;
    lock = std::unique_lock(state->mutex);
  }
}
}  // namespace

Task<varnel_util::Expected<std::size_t, varnel_util::IoError>> StdinReader::read_some(std::span<std::byte> buffer) {
  return read_into(state_, buffer);
}

}  // namespace varnel_rt

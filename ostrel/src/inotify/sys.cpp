/*
 * Passes each call on to the system unless an armed fault matches it. A wrapper asks injected()
 * first; on a match, fail() sets errno and returns -1, as the real call reports an error. inject()
 * and clear_faults() change one process-wide table under its mutex, and the atomic count beside it
 * lets calls skip that mutex while nothing is armed.
 */
#include "inotify/sys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel::inotify::sys {

namespace {

// Relies on Statx being the last enumerator: a Call added after it would index past the end of
// `failures`.
constexpr std::size_t kCallCount = static_cast<std::size_t>(Call::Statx) + 1;

struct FaultTable {
  std::mutex mutex;
  std::vector<Fault> faults;
  std::array<std::size_t, kCallCount> failures{};
};

// Non-zero while any fault is armed: the only thing the calls look at otherwise.
std::atomic<int> armed{0};

FaultTable& table() {
  // Never destroyed: calls may still run on a detached loop thread at exit.
  static FaultTable* instance = new FaultTable;
  return *instance;
}

// readlink() does not terminate its result, so the length comes from its return value. A failure
// gives an empty string, which no fault with a path equals.
std::string path_of_descriptor(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, 4096> target{};
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return n < 0 ? std::string() : std::string(target.data(), static_cast<std::size_t>(n));
}

// The errno an armed fault gives this call, if one matches. `path` is only computed when a
// fault needs it.
template <class PathOf>
std::optional<int> injected(Call call, PathOf path_of) {
  // Relaxed order is enough, since the count only decides whether to take the mutex, and the
  // faults themselves are read under it. A call that races with inject() may still go through to
  // the kernel.
  if (armed.load(std::memory_order_relaxed) == 0) return std::nullopt;
  FaultTable& faults = table();
  std::lock_guard lock(faults.mutex);
  // The first match in arming order wins, and later faults that also match keep their counts.
  for (auto it = faults.faults.begin(); it != faults.faults.end(); ++it) {
    if (it->call != call) continue;
    if (!it->path.empty() && it->path != path_of()) continue;
    int error = it->error;
    // With `times` at 2, the first match leaves 1 and the second reaches 0 and removes the fault;
    // a negative value is not counted down. The error was copied beforehand because erasing
    // destroys the entry.
    if (it->times > 0 && --it->times == 0) {
      faults.faults.erase(it);
      armed.fetch_sub(1, std::memory_order_relaxed);
    }
    ++faults.failures[static_cast<std::size_t>(call)];
    return error;
  }
  return std::nullopt;
}

// For calls without a path to compare: a fault that has a path set does not match them.
std::optional<int> injected(Call call) {
  return injected(call, [] { return std::string(); });
}
std::optional<int> injected_on_path(Call call, const char* path) {
  return injected(call, [path] { return std::string(path); });
}
std::optional<int> injected_on_fd(Call call, int fd) {
  return injected(call, [fd] { return path_of_descriptor(fd); });
}

template <class Result>
Result fail(int error) {
  errno = error;
  return static_cast<Result>(-1);
}

}  // namespace

int inotify_init1(int flags) {
  if (auto error = injected(Call::INotifyInit1)) return fail<int>(*error);
  return ::inotify_init1(flags);
}

int inotify_add_watch(int fd, const char* path, std::uint32_t mask) {
  if (auto error = injected_on_path(Call::INotifyAddWatch, path)) return fail<int>(*error);
  return ::inotify_add_watch(fd, path, mask);
}

int inotify_rm_watch(int fd, int watch_descriptor) {
  // The path compared is that of the inotify instance, so a fault cannot single out one watch
  // descriptor.
  if (auto error = injected_on_fd(Call::INotifyRmWatch, fd)) return fail<int>(*error);
  return ::inotify_rm_watch(fd, watch_descriptor);
}

ssize_t read(int fd, void* buffer, std::size_t size) {
  if (auto error = injected_on_fd(Call::Read, fd)) return fail<ssize_t>(*error);
  return ::read(fd, buffer, size);
}

int epoll_create1(int flags) {
  if (auto error = injected(Call::EpollCreate1)) return fail<int>(*error);
  return ::epoll_create1(flags);
}

int epoll_ctl(int epoll_fd, int operation, int fd, epoll_event* event) {
  // Matched on the descriptor being added or removed, not on the epoll instance.
  if (auto error = injected_on_fd(Call::EpollCtl, fd)) return fail<int>(*error);
  return ::epoll_ctl(epoll_fd, operation, fd, event);
}

int epoll_wait(int epoll_fd, epoll_event* events, int max_events, int timeout_ms) {
  if (auto error = injected(Call::EpollWait)) return fail<int>(*error);
  return ::epoll_wait(epoll_fd, events, max_events, timeout_ms);
}

int eventfd(unsigned int initial, int flags) {
  if (auto error = injected(Call::Eventfd)) return fail<int>(*error);
  return ::eventfd(initial, flags);
}

int open_directory(const char* path, int flags) {
  if (auto error = injected_on_path(Call::OpenDirectory, path)) return fail<int>(*error);
  return ::open(path, flags);
}

ssize_t getdents64(int fd, void* buffer, std::size_t size) {
  if (auto error = injected_on_fd(Call::Getdents64, fd)) return fail<ssize_t>(*error);
  return ::getdents64(fd, buffer, size);
}

void inject(Fault fault) {
  // Must not reach the table: injected() removes a fault only when counting down from a positive
  // number, so a zero would fail every matching call.
  if (fault.times == 0) return;
  FaultTable& faults = table();
  std::lock_guard lock(faults.mutex);
  faults.faults.push_back(std::move(fault));
  armed.fetch_add(1, std::memory_order_relaxed);
}

void clear_faults() {
  FaultTable& faults = table();
  std::lock_guard lock(faults.mutex);
  // Subtracted before the list is cleared, while its size still tells how many faults are armed;
  // the other way round `armed` would stay above zero.
  armed.fetch_sub(static_cast<int>(faults.faults.size()), std::memory_order_relaxed);
  faults.faults.clear();
  faults.failures.fill(0);
}

// A fault that has used up its `times` is gone from the list, but its failures remain counted
// here.
std::size_t injected_failures(Call call) {
  FaultTable& faults = table();
  std::lock_guard lock(faults.mutex);
  return faults.failures[static_cast<std::size_t>(call)];
}

int fanotify_init(unsigned int flags, unsigned int event_flags) {
  if (auto error = injected(Call::FanotifyInit)) return fail<int>(*error);
  return ::fanotify_init(flags, event_flags);
}

int fanotify_mark(int fanotify_fd, unsigned int flags, std::uint64_t mask, int directory_fd,
                  const char* path) {
  // Marked through a descriptor (no path): the fault's path is the descriptor's.
  const auto fault_path = [&] {
    return path != nullptr ? std::string(path) : path_of_descriptor(directory_fd);
  };
  if (auto error = injected(Call::FanotifyMark, fault_path)) return fail<int>(*error);
  return ::fanotify_mark(fanotify_fd, flags, mask, directory_fd, path);
}

int open_by_handle_at(int mount_fd, void* handle, int flags) {
  if (auto error = injected(Call::OpenByHandleAt)) return fail<int>(*error);
  // The handle arrives untyped and must point to a file_handle.
  return ::open_by_handle_at(mount_fd, static_cast<file_handle*>(handle), flags);
}

int statx(int directory_fd, const char* name, int flags, unsigned int mask, struct statx* status) {
  // Only the directory's path is compared; `name` plays no part in the match.
  if (auto error = injected_on_fd(Call::Statx, directory_fd)) return fail<int>(*error);
  return ::statx(directory_fd, name, flags, mask, status);
}

}  // namespace ostrel::inotify::sys

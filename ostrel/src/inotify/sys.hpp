#pragma once
// The system calls of the inotify and fanotify watchers, behind one seam. Each function calls
// the real one, unless a test has armed a fault for it: then the call fails with the chosen
// errno instead, without reaching the kernel. With no fault armed the cost is one relaxed
// atomic load.
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel::inotify::sys {

enum class Call {
  INotifyInit1,
  INotifyAddWatch,
  INotifyRmWatch,
  Read,
  EpollCreate1,
  EpollCtl,
  EpollWait,
  Eventfd,
  OpenDirectory,
  Getdents64,
  FanotifyInit,
  FanotifyMark,
  OpenByHandleAt,
  Statx,
};

int inotify_init1(int flags);
int inotify_add_watch(int fd, const char* path, std::uint32_t mask);
int inotify_rm_watch(int fd, int watch_descriptor);
ssize_t read(int fd, void* buffer, std::size_t size);
int epoll_create1(int flags);
int epoll_ctl(int epoll_fd, int operation, int fd, epoll_event* event);
int epoll_wait(int epoll_fd, epoll_event* events, int max_events, int timeout_ms);
int eventfd(unsigned int initial, int flags);
// open(2) of a directory for listing.
int open_directory(const char* path, int flags);
ssize_t getdents64(int fd, void* buffer, std::size_t size);
int fanotify_init(unsigned int flags, unsigned int event_flags);
// A fault on a path strikes the mark of the filesystem that holds that path; for a mark placed
// through a descriptor (`path` null), the path /proc/self/fd gives for `directory_fd`.
int fanotify_mark(int fanotify_fd, unsigned int flags, std::uint64_t mask, int directory_fd,
                  const char* path);
int open_by_handle_at(int mount_fd, void* handle, int flags);
// statx(2) of an entry of the open directory `directory_fd`; a fault's path is the directory's.
int statx(int directory_fd, const char* name, int flags, unsigned int mask, struct statx* status);

// Repeats a call that a signal interrupted before it did anything (a negative result with
// errno EINTR); gives the first other result.
template <class Call>
auto retry_on_interrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// For tests: makes matching calls fail with `error` (an errno value).
struct Fault {
  Call call;
  int error;
  // How many matching calls fail; negative: every one until the fault is cleared.
  int times = -1;
  // When set, only calls on this path fail. For a call on a descriptor, the path is the one
  // /proc/self/fd gives for it, e.g. "anon_inode:inotify" for an inotify instance.
  std::string path;
};

// Arms a fault; faults are process-wide and shared by all threads.
void inject(Fault fault);
// Disarms every fault and zeroes the counts.
void clear_faults();
// How many calls of `call` have failed by an armed fault since the last clear_faults().
std::size_t injected_failures(Call call);

}  // namespace ostrel::inotify::sys

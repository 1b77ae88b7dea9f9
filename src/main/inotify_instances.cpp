#include "inotify_instances.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace varnel_program {

bool inotify_instance_limit_met() noexcept {
  const int instance = ::inotify_init1(IN_CLOEXEC);
  if (instance >= 0) {
    ::close(instance);
    return false;
  }
  if (errno != EMFILE) return false;
  // A free descriptor rules out the process's own limit.
  const int spare = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (spare < 0) return false;
  ::close(spare);
  return true;
}

}  // namespace varnel_program

#pragma once
// Asynchronous reads of the process's standard input, on a duplicate of descriptor 0. Works for
// pipes, terminals, regular files and /dev/null. Closing the reader puts the shared file
// description back into blocking mode (a terminal's is shared with the parent shell).
#include <cstddef>
#include <memory>
#include <span>

#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace varnel_rt {

namespace detail {
class StdinState;
}

class StdinReader {
 public:
  // Duplicates descriptor 0 on the running task's runtime. A closed descriptor 0 gives a reader
  // that is at end of input; other failures (such as too many open files) are returned.
  static varnel_util::Expected<StdinReader, varnel_util::IoError> open();
  // Reads from `fd`, which the reader takes over and closes. Must be called inside a runtime task.
  static StdinReader from_fd(int fd);

  StdinReader(StdinReader&&) noexcept;
  StdinReader& operator=(StdinReader&&) noexcept;
  StdinReader(const StdinReader&) = delete;
  StdinReader& operator=(const StdinReader&) = delete;
  ~StdinReader();

  // Reads at least one byte, or returns 0 at end of input (a descriptor that has become invalid
  // counts as end of input). Cancellable without loss: bytes read for a cancelled call are kept
  // for the next call. One read at a time per reader.
  Task<varnel_util::Expected<std::size_t, varnel_util::IoError>> read_some(std::span<std::byte> buffer);

 private:
  explicit StdinReader(std::shared_ptr<detail::StdinState> state);
  std::shared_ptr<detail::StdinState> state_;
};

}  // namespace varnel_rt

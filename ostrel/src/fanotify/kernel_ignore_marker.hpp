#pragma once
// Ignore marks through the kernel: a directory is opened by its handle on the filesystem mark's
// descriptor and marked through that descriptor, so that the mark lands on the very directory
// the records named, wherever it has moved since.
#include <cstdint>

#include "fanotify/fanotify_fd.hpp"
#include "fanotify/filesystem_marks.hpp"
#include "fanotify/outside_ignore_marks.hpp"

namespace ostrel::fanotify {

class KernelIgnoreMarker final : public IgnoreMarker {
 public:
  KernelIgnoreMarker(const FanotifyFd& group, const FilesystemMarks& marks, std::uint64_t mask)
      : group_(group), marks_(marks), mask_(mask) {}

  [[nodiscard]] varnel_util::Expected<void, varnel_util::IoError> ignore(
      const FileKey& directory) override;
  [[nodiscard]] varnel_util::Expected<void, varnel_util::IoError> flush() override;

 private:
  const FanotifyFd& group_;
  const FilesystemMarks& marks_;
  std::uint64_t mask_;
};

// What an ignore mark drops, from the events the watcher asks for: all but renames, on the
// directory itself (FAN_ONDIR) and on its entries (FAN_EVENT_ON_CHILD). Hazard: renames stay
// reported, so that a marked directory moved into a root is seen and its mark removed.
std::uint64_t ignore_mask(std::uint64_t watched_mask);

}  // namespace ostrel::fanotify

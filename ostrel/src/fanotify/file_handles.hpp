#pragma once
// File handles through the kernel: the handle (and filesystem id) of a path, and the current
// path of a handle. Resolving a handle needs CAP_DAC_READ_SEARCH.
#include <filesystem>
#include <optional>

#include "fanotify/directory_cache.hpp"
#include "fanotify/records.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"
#include "varnel_util/unique_fd.hpp"

namespace ostrel::fanotify {

// An O_PATH descriptor of `path` (symbolic links followed): nothing is read, no event is made.
[[nodiscard]] varnel_util::Expected<varnel_util::UniqueFd, varnel_util::IoError> open_path(
    const std::filesystem::path& path);
// A directory opened for reading, as open_by_handle_at needs for the filesystem to search (an
// O_PATH descriptor is refused with EBADF). Opening it lists nothing.
[[nodiscard]] varnel_util::Expected<varnel_util::UniqueFd, varnel_util::IoError> open_directory(
    const std::filesystem::path& path);
// The directory `key` names on the filesystem of `mount_fd`, opened for reading (a descriptor
// that fanotify_mark and getdents64 accept). Fails with ESTALE once the directory is gone.
[[nodiscard]] varnel_util::Expected<varnel_util::UniqueFd, varnel_util::IoError>
open_directory_by_handle(int mount_fd, const FileKey& key);
// The handle of the object `fd` refers to, keyed as the kernel reports it in records.
[[nodiscard]] varnel_util::Expected<FileKey, varnel_util::IoError> key_of_descriptor(int fd);
// The current path of the directory `key` names on the filesystem of `mount_fd`. Fails with
// ESTALE once the directory is gone (also when it is open but removed).
[[nodiscard]] varnel_util::Expected<std::filesystem::path, varnel_util::IoError> path_of_handle(
    int mount_fd, const FileKey& key);

}  // namespace ostrel::fanotify

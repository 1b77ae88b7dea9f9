/*
 * Translates backend errors into the library's own. Creation failures are sorted by cause, and a
 * failed add or removal becomes one runtime error per path.
 */
#include "sources/fs/backend_errors.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

namespace varnel::sources::fs {

FsWatcherError classify_creation_error(ostrel::Error error) {
  if (error.kind.is<ostrel::ErrorKind::MaxFilesWatch>()) {
    return FsWatcherError::too_many_watches(std::move(error));
  }
  if (const auto* io = error.kind.get_if<ostrel::ErrorKind::Io>()) {
    // inotify reports an exhausted watch limit as ENOSPC, so it does not mean a full disk here.
    if (io->error.code() == ENOSPC) return FsWatcherError::too_many_watches(std::move(error));
    if (io->error.code() == EMFILE) return FsWatcherError::too_many_handles(std::move(error));
  }
  return FsWatcherError::create(std::move(error));
}

std::vector<RuntimeError> ostrel_multi_path_errors(const Watcher& kind, const WatchedPath& path,
                                                   ostrel::Error error, bool removing) {
  // The message as the backend made it, paths included, for the copies made below.
  const std::string message = error.display();
  // Emptying the list lets each error below carry exactly one path.
  std::vector<std::filesystem::path> paths = std::exchange(error.paths, {});
  // With no paths named, the watched path stands in, so at least one error is returned.
  if (paths.empty()) paths.push_back(path.path());

  std::vector<RuntimeError> errors;
  errors.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The original can be moved only once: with three paths, the first error keeps its kind and
    // the other two are generic ones with the same message.
    ostrel::Error for_path = i == 0 ? std::move(error) : ostrel::Error::generic(message);
    for_path.add_path(paths[i]);
    FsWatcherError fs_error = removing ? FsWatcherError::path_remove(paths[i], std::move(for_path))
                                       : FsWatcherError::path_add(paths[i], std::move(for_path));
    errors.push_back(RuntimeError::fs_watcher(kind, std::move(fs_error)));
  }
  return errors;
}

}  // namespace varnel::sources::fs

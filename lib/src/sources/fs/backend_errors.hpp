#pragma once
// How backend errors become the library's errors.
#include <vector>

#include "ostrel/error.hpp"
#include "varnel/error.hpp"
#include "varnel/watched_path.hpp"

namespace varnel::sources::fs {

// A failure to create the backend watcher. The first rule that holds wins: the watch limit
// (MaxFilesWatch, or an I/O error ENOSPC) is TooManyWatches, too many open files (EMFILE) is
// TooManyHandles, anything else is Create.
FsWatcherError classify_creation_error(ostrel::Error error);

// A failed add (or, with `removing`, remove) of `path`: one FsWatcher error per path the backend
// error names, or one for `path` when it names none. The first carries the backend error itself,
// each later one a generic error with the original message; each gets its own path added.
std::vector<RuntimeError> ostrel_multi_path_errors(const Watcher& kind, const WatchedPath& path,
                                                   ostrel::Error error, bool removing);

}  // namespace varnel::sources::fs

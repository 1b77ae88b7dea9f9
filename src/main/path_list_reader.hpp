#pragma once
// Reading the path list on a thread of its own. Opening a FIFO that no one writes to, or reading
// one that never ends, blocks in the kernel; the program must keep answering signals meanwhile.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace varnel_program {

using PathListOutcome = varnel_util::Expected<std::vector<std::string>, varnel_util::IoError>;

// Opens and reads `file` (see PathFile) on a detached thread and hands the outcome to `deliver`
// on that thread: the roots to watch (lines that can name a file, one per directory named; see
// lines_naming_paths and distinct_roots), or the error. The thread may stay blocked for good; the process does not wait for it.
void read_path_list_in_background(std::filesystem::path file,
                                  std::function<void(PathListOutcome)> deliver);

}  // namespace varnel_program

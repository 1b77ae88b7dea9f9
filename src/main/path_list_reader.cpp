#include "path_list_reader.hpp"

#include <thread>
#include <utility>

#include "distinct_roots.hpp"
#include "path_file.hpp"
#include "path_lines.hpp"

namespace varnel_program {
namespace {

// The file is closed when this returns. Hazard: held on while the roots are handed over, its
// descriptor would still be open when the library starts watching, and under a tight
// descriptor limit (ulimit -n) would take the one a watcher or a directory listing needs.
PathListOutcome read_lines_and_close(const std::filesystem::path& file) {
  auto opened = PathFile::open(file);
  if (!opened) return varnel_util::unexpected(opened.error());
  return opened->read_lines();
}

}  // namespace

void read_path_list_in_background(std::filesystem::path file,
                                  std::function<void(PathListOutcome)> deliver) {
  std::thread([file = std::move(file), deliver = std::move(deliver)] {
    PathListOutcome lines = read_lines_and_close(file);
    // Here, off the runtime's threads: telling directories apart takes a stat per line.
    if (lines) *lines = distinct_roots(lines_naming_paths(std::move(*lines)));
    deliver(std::move(lines));
  }).detach();
}

}  // namespace varnel_program

#include "path_list_reader.hpp"

#include <thread>
#include <utility>

#include "distinct_roots.hpp"
#include "path_file.hpp"
#include "path_lines.hpp"

namespace varnel_program {

void read_path_list_in_background(std::filesystem::path file,
                                  std::function<void(PathListOutcome)> deliver) {
  std::thread([file = std::move(file), deliver = std::move(deliver)] {
    auto opened = PathFile::open(file);
    if (!opened) {
      deliver(varnel_util::unexpected(opened.error()));
      return;
    }
    auto lines = opened->read_lines();
    // Here, off the runtime's threads: telling directories apart takes a stat per line.
    if (lines) *lines = distinct_roots(lines_naming_paths(std::move(*lines)));
    deliver(std::move(lines));
  }).detach();
}

}  // namespace varnel_program

#include "path_list_reader.hpp"

#include <thread>
#include <utility>

#include "path_file.hpp"

namespace varnel_program {

void read_path_list_in_background(std::filesystem::path file,
                                  std::function<void(PathListOutcome)> deliver) {
  std::thread([file = std::move(file), deliver = std::move(deliver)] {
    auto opened = PathFile::open(file);
    if (!opened) {
      deliver(varnel_util::unexpected(opened.error()));
      return;
    }
    deliver(opened->read_lines());
  }).detach();
}

}  // namespace varnel_program

// The varnel program: watches the paths listed in "paths.txt" and prints every event.
#include <cstdio>
#include <string>

#include "path_file.hpp"
#include "varnel_text/debug.hpp"

namespace {

// Writes the whole line in one call so it is never interleaved with other output.
void print_error_line(const varnel_util::IoError& error) {
  std::string line = "Error: ";
  varnel_text::debug_append(line, error);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int main() {
  auto file = varnel_program::PathFile::open(varnel_program::kPathFileName);
  if (!file) {
    print_error_line(file.error());
    return 1;
  }
  auto lines = file->read_lines();
  if (!lines) {
    print_error_line(lines.error());
    return 1;
  }
  return 0;
}

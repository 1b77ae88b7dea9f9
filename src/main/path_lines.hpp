#pragma once
// Splitting the bytes of the path list into lines.
#include <string>
#include <string_view>
#include <vector>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace varnel_program {

// One line per line feed; a carriage return directly before a line feed goes too. The last
// line needs no terminator, and a final line feed adds no empty line. Lines are kept as they
// are: blanks, empty lines and a lone trailing carriage return stay. Bytes that are not valid
// UTF-8 fail with an InvalidData error.
varnel_util::Expected<std::vector<std::string>, varnel_util::IoError> split_path_lines(
    std::string_view bytes);

// The lines that can name a file: a line holding a NUL byte cannot, since every system call takes
// a path up to its first NUL; passed on, it would be cut there and name another file. Such a
// line is left out, as if it named a path that cannot be watched; the others keep their order.
std::vector<std::string> lines_naming_paths(std::vector<std::string> lines);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace varnel_program

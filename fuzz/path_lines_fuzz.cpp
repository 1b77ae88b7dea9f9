// The path list reader on arbitrary bytes: the UTF-8 check against a reference decoder, the
// lines against an independent split, and the file reader against the in-memory split.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "path_file.hpp"
#include "path_lines.hpp"

namespace {

using varnel_fuzz::check;

// Decodes one scalar value generically (any lead, any length up to 6), then rejects what UTF-8
// forbids: a different shape from the reader's table of second-byte bounds on purpose.
bool reference_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    int length = 0;
    for (std::uint8_t bit = 0x80; (lead & bit) != 0 && bit != 0; bit >>= 1) ++length;
    if (length == 0) {
      ++i;
      continue;
    }
    if (length == 1 || length > 4 || bytes.size() - i < static_cast<std::size_t>(length)) {
      return false;
    }
    std::uint32_t value = lead & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    const std::uint32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < shortest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// The lines as the list format defines them, written as a plain scan.
std::vector<std::string> reference_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string current;
  bool pending = false;  // bytes seen since the last line feed
  for (char c : bytes) {
    if (c == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(current);
      current.clear();
      pending = false;
    } else {
      current += c;
      pending = true;
    }
  }
  if (pending) lines.push_back(current);
  return lines;
}

// The same bytes read through PathFile, from an anonymous in-memory file.
std::optional<varnel_util::Expected<std::vector<std::string>, varnel_util::IoError>> read_through_file(
    std::string_view bytes) {
  const int fd = ::memfd_create("paths", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<varnel_util::Expected<std::vector<std::string>, varnel_util::IoError>> result;
  if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    auto file = varnel_program::PathFile::open("/proc/self/fd/" + std::to_string(fd));
    if (file) result.emplace(file->read_lines());
  }
  ::close(fd);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = varnel_program::is_valid_utf8(bytes);
  check(valid == reference_valid_utf8(bytes), "is_valid_utf8 agrees with the reference");

  const auto split = varnel_program::split_path_lines(bytes);
  if (split) {
    check(valid, "only UTF-8 is accepted");
    check(*split == reference_lines(bytes), "lines match the reference split");
  } else {
    // Only bytes that cannot name a path may be refused.
    check(!valid || bytes.find('\0') != std::string_view::npos,
          "valid UTF-8 without a NUL byte is accepted");
  }

  if (auto from_file = read_through_file(bytes)) {
    check(from_file->has_value() == split.has_value(), "file reader and split agree");
    if (split) check(**from_file == *split, "file reader lines match the split");
  }
  return 0;
}

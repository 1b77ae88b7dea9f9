/*
 * Reads the kernel's inotify limits from their setting files and words advice on raising them.
 * read_inotify_limit gives one optional number per file, and describe_inotify_limit picks its
 * sentence from which numbers are there and which is lower.
 */
#include "ostrel/inotify_limits.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace ostrel {
namespace {

// Twice the current value, but at least 1: 8192 gives 16384, and 0 gives 1.
std::string suggested(std::uint64_t value) { return std::to_string(std::max<std::uint64_t>(value * 2, 1)); }

}  // namespace

std::optional<std::uint64_t> read_sysctl_number(std::string_view file) {
  // open needs a terminating NUL, which a string_view does not promise.
  const std::string name(file);
  int fd = -1;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  // Room enough: a 64-bit number has at most 20 digits, plus the newline.
  char buffer[32];
  ssize_t count = -1;
  do {
    count = ::read(fd, buffer, sizeof buffer);
  } while (count < 0 && errno == EINTR);
  ::close(fd);
  if (count <= 0) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = buffer + count;
  auto [stop, error] = std::from_chars(buffer, end, value);
  // The end check comes first, so no byte past those read is looked at. "8192" passes with or
  // without a newline; "12 34" gives nothing.
  if (error != std::errc() || (stop != end && *stop != '\n')) return std::nullopt;
  return value;
}

INotifyLimitValues read_inotify_limit(const INotifyLimit& limit) {
  return {read_sysctl_number(limit.sysctl_file), read_sysctl_number(limit.namespace_file)};
}

void describe_inotify_limit(std::string& out, const INotifyLimit& limit,
                            const INotifyLimitValues& values) {
  // An unreadable system value counts as higher, and equal values take the system branch below.
  const bool namespace_is_lower =
      values.user_namespace && (!values.system || *values.user_namespace < *values.system);
  if (namespace_is_lower) {
    // Raising the system's value would not help: the namespace's own is the one met.
    if (values.system) {
      out.append(limit.sysctl_file).append(" is ").append(std::to_string(*values.system));
      out.append(", and ").append(std::to_string(*values.user_namespace));
      out.append(" in this user namespace (").append(limit.namespace_file).append(")");
    } else {
      out.append(limit.namespace_file).append(" is ").append(std::to_string(*values.user_namespace));
    }
    out.append("; raise it by writing a larger number, e.g. ")
        .append(suggested(*values.user_namespace))
        .append(", to ")
        .append(limit.namespace_file);
    return;
  }
  if (values.system) {
    out.append(limit.sysctl_file).append(" is ").append(std::to_string(*values.system));
    out.append("; raise it as root, e.g. sysctl ").append(limit.sysctl_name).append("=");
    out.append(suggested(*values.system));
    return;
  }
  // With neither value known there is no number to double, so only the setting is named.
  out.append(limit.sysctl_file).append(" cannot be read; raise it as root with sysctl ");
  out.append(limit.sysctl_name);
}

}  // namespace ostrel

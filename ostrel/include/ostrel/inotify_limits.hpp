#pragma once
// The kernel's per-user inotify limits, described so that a user who meets one knows which
// setting ended the watching, what it is now and how to raise it.
//
//   std::string text;
//   ostrel::describe_inotify_limit(text, ostrel::kInotifyWatchLimit,
//                                  ostrel::read_inotify_limit(ostrel::kInotifyWatchLimit));
//   // "/proc/sys/fs/inotify/max_user_watches is 8192; raise it as root, e.g.
//   //  sysctl fs.inotify.max_user_watches=16384"
//
// Inside a user namespace the namespace has a limit of its own (/proc/sys/user/max_inotify_*),
// and the lower of the two applies: the text names that one too when it is the lower.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct INotifyLimit {
  std::string_view sysctl_file;     // "/proc/sys/fs/inotify/max_user_watches"
  std::string_view sysctl_name;     // "fs.inotify.max_user_watches"
  std::string_view namespace_file;  // "/proc/sys/user/max_inotify_watches"
};

// The number of watches a user may hold (inotify_add_watch fails with ENOSPC beyond it).
inline constexpr INotifyLimit kInotifyWatchLimit{"/proc/sys/fs/inotify/max_user_watches",
                                                 "fs.inotify.max_user_watches",
                                                 "/proc/sys/user/max_inotify_watches"};
// The number of inotify instances a user may hold (inotify_init1 fails with EMFILE beyond it).
inline constexpr INotifyLimit kInotifyInstanceLimit{"/proc/sys/fs/inotify/max_user_instances",
                                                    "fs.inotify.max_user_instances",
                                                    "/proc/sys/user/max_inotify_instances"};

// What the two files say now; a file that cannot be read or parsed gives nothing.
struct INotifyLimitValues {
  std::optional<std::uint64_t> system;
  std::optional<std::uint64_t> user_namespace;
  friend bool operator==(const INotifyLimitValues&, const INotifyLimitValues&) = default;
};

INotifyLimitValues read_inotify_limit(const INotifyLimit& limit);

// The number a kernel setting file holds ("/proc/sys/fs/file-max"); nothing when the file
// cannot be read or holds something else.
std::optional<std::uint64_t> read_sysctl_number(std::string_view file);

// Appends which file sets the limit, its value and how to raise it (no final full stop).
void describe_inotify_limit(std::string& out, const INotifyLimit& limit,
                            const INotifyLimitValues& values);

}  // namespace ostrel

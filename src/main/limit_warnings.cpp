/*
 * Classifies a runtime error by the limit behind it and builds one line from the path where
 * watching stopped. The resulting LimitKind picks both the flag that silences repeats and the
 * text. The limit's value is looked up only after that flag is won, so a repeat returns before any
 * of that work.
 */
#include "limit_warnings.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "ostrel/inotify_limits.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_program {
namespace {

enum class LimitKind { None, Watches, Descriptors };

// Watches has two sources: the backend's own MaxFilesWatch and a plain ENOSPC inside an Io error.
// EMFILE and ENFILE share Descriptors and so share one flag: after a warning about either, the
// other stays silent.
LimitKind limit_met(const ostrel::Error& error) {
  if (error.kind.is<ostrel::ErrorKind::MaxFilesWatch>()) return LimitKind::Watches;
  const auto* io = error.kind.get_if<ostrel::ErrorKind::Io>();
  if (!io) return LimitKind::None;
  switch (io->error.code()) {
    case ENOSPC:
      return LimitKind::Watches;
    case EMFILE:
    case ENFILE:
      return LimitKind::Descriptors;
    default:
      return LimitKind::None;
  }
}

// The path the backend stopped at: the one its error names, else the root being added.
std::filesystem::path stopped_at(const varnel::FsWatcherError& error) {
  const ostrel::Error& source = error.source_error();
  if (!source.paths.empty()) return source.paths.front();
  if (const auto* add = error.get_if<varnel::FsWatcherError::PathAdd>()) return add->path;
  return {};
}

}  // namespace

std::string watch_limit_warning(const std::string& quoted_path, const std::string& limit_text) {
  return "Warning: the inotify watch limit is reached: " + quoted_path +
         " and the directories not reached yet are not watched (" + limit_text + ")";
}

std::string descriptor_limit_warning(const std::string& quoted_path, int error_code) {
  std::string line = "Warning: out of file descriptors: " + quoted_path + " could not be listed (" +
                     varnel_util::IoError::from_errno(error_code).display() +
                     "), so the directories below it are not watched (";
  if (error_code == ENFILE) {
    const auto file_max = ostrel::read_sysctl_number("/proc/sys/fs/file-max");
    if (file_max) {
      line += "the system's limit /proc/sys/fs/file-max is " + std::to_string(*file_max) +
              "; raise it as root, e.g. sysctl fs.file-max=" + std::to_string(*file_max * 2);
    } else {
      line += "raise the system's limit as root with sysctl fs.file-max";
    }
    return line + ")";
  }
  rlimit files{};
  // rlim_cur is the soft limit, the one that open calls run into. RLIM_INFINITY is no count to
  // print or double, so it takes the wording without numbers, as a failed getrlimit does. The
  // suggestion is twice the soft limit but at least 1024: 256 gives 1024, and 1024 gives 2048.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    line += "this process may open " + std::to_string(files.rlim_cur) +
            " files, ulimit -n; raise it before starting the program, e.g. ulimit -n " +
            std::to_string(std::max<rlim_t>(files.rlim_cur * 2, 1024));
  } else {
    line += "raise the process's limit before starting the program with ulimit -n";
  }
  return line + ")";
}

std::optional<std::string> LimitWarnings::warning_for(const varnel::RuntimeError& error) {
  const auto* fs = error.get_if<varnel::RuntimeError::FsWatcher>();
  if (!fs) return std::nullopt;
  const ostrel::Error& source = fs->err.source_error();
  const LimitKind kind = limit_met(source);
  if (kind == LimitKind::None) return std::nullopt;
  std::atomic<bool>& warned =
      kind == LimitKind::Watches ? watch_limit_warned_ : descriptor_limit_warned_;
  // Setting the flag and reading its old value are one atomic step, so of two threads that meet
  // the same limit only one sees false and goes on. Errors of kind None have returned before this
  // and leave both flags untouched.
  if (warned.exchange(true)) return std::nullopt;
  const std::string quoted_path = varnel_text::debug_string(stopped_at(fs->err));
  if (kind == LimitKind::Watches) {
    std::string limit_text;
    ostrel::describe_inotify_limit(limit_text, ostrel::kInotifyWatchLimit,
                                   ostrel::read_inotify_limit(ostrel::kInotifyWatchLimit));
    return watch_limit_warning(quoted_path, limit_text);
  }
  // limit_met returns Descriptors only after finding an Io error, so get_if is not null here.
  return descriptor_limit_warning(quoted_path,
                                  source.kind.get_if<ostrel::ErrorKind::Io>()->error.code());
}

}  // namespace varnel_program

/*
 * Chooses and creates the filesystem backend for a watcher kind. The kind is tested for polling,
 * fanotify and automatic in turn, and whatever remains gets inotify. Each result goes through
 * as_watcher(), which gives success and failure one common type.
 */
#include "sources/fs/backend.hpp"

#include <utility>

#include "ostrel/automatic.hpp"
#include "ostrel/config.hpp"
#include "ostrel/fanotify.hpp"
#include "ostrel/inotify.hpp"
#include "ostrel/poll.hpp"
#include "sources/fs/backend_errors.hpp"

namespace varnel::sources::fs {
namespace {

// Each backend's create() returns its own pointer type, so this converts it to the base watcher; a
// failure is classified first and then wrapped with the kind.
template <class Backend>
varnel_util::Expected<std::unique_ptr<ostrel::Watcher>, CriticalError> as_watcher(
    const Watcher& kind, varnel_util::Expected<std::unique_ptr<Backend>, ostrel::Error> created) {
  if (!created) {
    return varnel_util::unexpected(CriticalError::fs_watcher_init(
        kind, classify_creation_error(std::move(created).error())));
  }
  return std::unique_ptr<ostrel::Watcher>(std::move(*created));
}

}  // namespace

varnel_util::Expected<std::unique_ptr<ostrel::Watcher>, CriticalError> create_backend_watcher(
    const Watcher& kind, ostrel::EventHandler handler) {
  // An interval is present only for polling kinds, and only this branch passes on non-default
  // backend settings.
  if (auto interval = kind.poll_interval()) {
    const ostrel::Config config =
        ostrel::Config().with_poll_interval(*interval).with_compare_contents(kind.compare_contents());
    return as_watcher(kind, ostrel::PollWatcher::create(std::move(handler), config));
  }
  if (kind.is_fanotify()) {
    return as_watcher(kind, ostrel::FanotifyWatcher::create(std::move(handler), ostrel::Config()));
  }
  if (kind.is_automatic()) {
    return as_watcher(kind, ostrel::AutomaticWatcher::create(std::move(handler), ostrel::Config()));
  }
  return as_watcher(kind, ostrel::INotifyWatcher::create(std::move(handler), ostrel::Config()));
}

}  // namespace varnel::sources::fs

#include "varnel/config.hpp"

#include "library_log_targets.hpp"
#include "varnel_log/log.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {

ConfigWatched::ConfigWatched(std::shared_ptr<varnel_rt::Notify> change_signal)
    : change_signal_(std::move(change_signal)) {}

varnel_rt::Task<void> ConfigWatched::next() {
  if (first_run_) {
    VARNEL_LOG(Trace, kConfigLogTarget, "ConfigWatched: first run");
    first_run_ = false;
    since_last_look_ = change_signal_->register_wait();
    co_return;
  }
  // The registration dates from the previous return, not from this call: a change signalled
  // while the subscriber was busy between two waits completes this wait at once.
  const varnel_rt::Notified notified = *since_last_look_;
  VARNEL_LOG(Trace, kConfigLogTarget, "ConfigWatched: waiting for change",
             varnel_log::debug("notified", notified));
  co_await notified.wait();
  // The subscriber reads the settings after this returns, and setters store before they
  // signal, so a change signalled before this new registration is already visible to it.
  since_last_look_ = change_signal_->register_wait();
}

void render_debug(std::string& out, const ConfigWatched& watched) {
  varnel_text::RecordWriter(out, "ConfigWatched")
      .field("first_run", watched.first_run())
      .finish_non_exhaustive();
}

}  // namespace varnel

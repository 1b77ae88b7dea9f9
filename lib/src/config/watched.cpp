#include "varnel/config.hpp"

#include "varnel_log/log.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {
constexpr std::string_view kTarget = "varnel::config";
}

ConfigWatched::ConfigWatched(std::shared_ptr<varnel_rt::Notify> change_signal)
    : change_signal_(std::move(change_signal)) {}

varnel_rt::Task<void> ConfigWatched::next() {
  // Register before anything else: a change signalled from here on completes this wait.
  auto notified = change_signal_->register_wait();
  if (first_run_) {
    VARNEL_LOG(Trace, kTarget, "ConfigWatched: first run");
    first_run_ = false;
    co_return;
  }
  VARNEL_LOG(Trace, kTarget, "ConfigWatched: waiting for change",
             varnel_log::debug("notified", notified));
  co_await notified.wait();
}

void render_debug(std::string& out, const ConfigWatched& watched) {
  varnel_text::RecordWriter(out, "ConfigWatched")
      .field("first_run", watched.first_run())
      .finish_non_exhaustive();
}

}  // namespace varnel

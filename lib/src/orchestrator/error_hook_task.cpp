#include "orchestrator/error_hook_task.hpp"

#include <memory>
#include <optional>

#include "library_log_targets.hpp"
#include "varnel_log/log.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

// What the handler left in the cell. A handler that kept its own pointer to the cell could
// still set it later, so its content does not count.
std::optional<CriticalError> handle_crit(std::shared_ptr<CriticalCell> crit) {
  if (crit.use_count() > 1) {
    VARNEL_LOG(Error, kVarnelLogTarget, "error handler hook has an outstanding ref",
               varnel_log::debug("err", *crit));
    return std::nullopt;
  }
  auto taken = crit->take();
  if (taken) {
    VARNEL_LOG(Debug, kVarnelLogTarget, "error handler output a critical error",
               varnel_log::display("crit", *taken));
  }
  return taken;
}

}  // namespace

varnel_rt::Task<varnel_util::Expected<void, CriticalError>> error_hook(
    ErrorReceiver errors, ChangeableFn<ErrorHook, void> handler) {
  while (true) {
    auto next = co_await errors.recv();
    if (!next) co_return varnel_util::Expected<void, CriticalError>();
    RuntimeError error = std::move(*next);
    next.reset();
    if (error.is<RuntimeError::Exit>()) {
      VARNEL_LOG(Trace, kVarnelLogTarget,
                 "got graceful exit request via runtime error, upgrading to crit");
      co_return varnel_util::unexpected(CriticalError::exit());
    }
    VARNEL_LOG(Error, kVarnelLogTarget, "runtime error", varnel_log::display("err", error));
    ErrorHook hook = ErrorHook::create(std::move(error));
    std::shared_ptr<CriticalCell> crit = hook.critical;
    // The handler consumes the record: only `crit` should hold the cell afterwards.
    handler.call(std::move(hook));
    auto critical = handle_crit(std::move(crit));
    if (critical) co_return varnel_util::unexpected(std::move(*critical));
  }
}

}  // namespace varnel

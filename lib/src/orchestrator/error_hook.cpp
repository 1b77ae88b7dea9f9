/*
 * Pairs a runtime error with a fresh, shared cell in which its handler can leave a critical error
 * for error_hook().
 */
#include "varnel/error_hook.hpp"

#include "varnel_text/debug.hpp"

namespace varnel {

ErrorHook ErrorHook::create(RuntimeError error) {
  return ErrorHook{std::move(error), std::make_shared<CriticalCell>()};
}

void render_debug(std::string& out, const ErrorHook& hook) {
  varnel_text::RecordWriter(out, "ErrorHook")
      .field("error", hook.error)
      .field("critical", *hook.critical)
      .finish();
}

}  // namespace varnel

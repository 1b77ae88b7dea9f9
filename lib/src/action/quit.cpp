/*
 * Renders a quit manner as text: a graceful one as a record with its signal and grace, otherwise
 * the bare word Abort.
 */
#include "varnel/action/quit.hpp"

#include "varnel_text/debug.hpp"

namespace varnel {

void render_debug(std::string& out, const QuitManner& manner) {
  if (const auto* graceful = std::get_if<QuitManner::Graceful>(&manner.manner)) {
    varnel_text::RecordWriter(out, "Graceful")
        .field("signal", graceful->signal)
        .field("grace", graceful->grace)
        .finish();
  } else {
    out += "Abort";
  }
}

}  // namespace varnel

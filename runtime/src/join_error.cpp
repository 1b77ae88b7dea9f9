/*
 * Renders a JoinError as text, appending to `out` in two forms: a plain sentence and a structured
 * debug form.
 */
#include "varnel_rt/join_error.hpp"

#include "varnel_text/debug.hpp"

namespace varnel_rt {

void render_display(std::string& out, const JoinError& error) {
  out += "task ";
  varnel_text::append_unsigned(out, error.task_id());
  if (error.is_cancelled()) {
    out += " was cancelled";
  } else {
    out += " panicked with message ";
    varnel_text::append_quoted_str(out, error.panic_message());
  }
}

void render_debug(std::string& out, const JoinError& error) {
  // The id is rendered first and passed as finished text: cancelled task 7 gives one field, Id(7),
  // while a panic adds its message.
  std::string id = "Id(";
  varnel_text::append_unsigned(id, error.task_id());
  id += ')';
  varnel_text::TupleWriter writer(out, error.is_cancelled() ? "JoinError::Cancelled" : "JoinError::Panic");
  writer.field_rendered(id);
  if (error.is_panic()) writer.field(error.panic_message());
  writer.finish();
}

}  // namespace varnel_rt

/*
 * Gives type-erased errors and glob errors their text. make_dyn_error puts a message into a
 * shared, immutable object, and the free render functions check the box for null before calling
 * its virtual methods.
 */
#include <string>

#include "varnel/error.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {

// The debug form is the quoted display text, obtained through the virtual render_display, which is
// why MessageError overrides that method alone.
void DynError::render_debug(std::string& out) const {
  std::string text;
  render_display(text);
  varnel_text::append_quoted_str(out, text);
}

namespace {

class MessageError final : public DynError {
 public:
  explicit MessageError(std::string message) : message_(std::move(message)) {}
  void render_display(std::string& out) const override { out += message_; }

 private:
  const std::string message_;
};

}  // namespace

BoxedError make_dyn_error(std::string message) {
  return std::make_shared<const MessageError>(std::move(message));
}

// A null box has nothing to show; it renders as an empty message rather than crashing.
void render_display(std::string& out, const BoxedError& error) {
  if (error) error->render_display(out);
}

void render_debug(std::string& out, const BoxedError& error) {
  if (error) {
    error->render_debug(out);
  } else {
    // A null box leaves a visible word here, unlike in the display form.
    out += "None";
  }
}

void render_display(std::string& out, const GlobError& error) { out += error.message; }

void render_debug(std::string& out, const GlobError& error) {
  varnel_text::RecordWriter(out, "GlobError").field("message", error.message).finish();
}

}  // namespace varnel

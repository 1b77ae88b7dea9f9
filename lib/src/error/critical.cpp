/*
 * Turns a critical error into text and extracts the paths and system code it carries.
 * render_display writes the message for people and render_debug the alternative's name with its
 * fields, while paths and os_error look into the wrapped errors. Both visitors name the
 * alternatives one by one with no catch-all, so a new alternative needs a branch in each before
 * the code compiles.
 */
#include "error/overloaded.hpp"
#include "varnel/error.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {

// render_display appends without clearing, so it is given a fresh string here.
std::string CriticalError::display() const {
  std::string out;
  render_display(out, *this);
  return out;
}

// Elevated and FsWatcherInit pass the question on to the error they wrap; the other alternatives
// give an empty list.
std::vector<std::filesystem::path> CriticalError::paths() const {
  if (const auto* elevated = get_if<Elevated>()) return elevated->err.paths();
  if (const auto* init = get_if<FsWatcherInit>()) return init->err.paths();
  return {};
}

// An I/O error with code 0 has no system code to report: 13 comes back as 13, but 0 falls through
// to nullopt.
std::optional<int> CriticalError::os_error() const noexcept {
  if (const auto* elevated = get_if<Elevated>()) return elevated->err.os_error();
  if (const auto* init = get_if<FsWatcherInit>()) return init->err.os_error();
  if (const auto* io = get_if<IoError>(); io && io->err.code() != 0) return io->err.code();
  return std::nullopt;
}

void render_display(std::string& out, const CriticalError& error) {
  using varnel_text::debug_append;
  using varnel_text::display_append;
  using E = CriticalError;
  std::visit(detail::Overloaded{
                 [&](const E::Exit&) { out += "this should never be printed (exit)"; },
                 [&](const E::External& e) {
                   out += "external(critical): ";
                   display_append(out, e.err);
                 },
                 [&](const E::Elevated&) {
                   // Neither the wrapped error nor the help text is part of this sentence;
                   // render_debug shows both.
                   out += "a runtime error is too serious for the process to continue";
                 },
                 [&](const E::IoError& e) {
                   // With about set to "startup", the text reads "io(startup): " followed by the
                   // error's own message.
                   out += "io(";
                   out += e.about;
                   out += "): ";
                   display_append(out, e.err);
                 },
                 [&](const E::ErrorChannelSend& e) {
                   out += "cannot send internal runtime error: ";
                   display_append(out, e.err);
                 },
                 [&](const E::EventChannelSend& e) {
                   out += "cannot send event to internal channel: ";
                   display_append(out, e.err);
                 },
                 [&](const E::MainTaskJoin& e) {
                   out += "main task join: ";
                   display_append(out, e.err);
                 },
                 [&](const E::FsWatcherInit& e) {
                   out += "fs: cannot initialise ";
                   debug_append(out, e.kind);
                   // The cause is not repeated here: the program appends it to this text.
                   out += " watcher";
                 },
             },
             error.value());
}

// Alternatives with a single payload are written as tuples and those with named fields as records;
// Exit is just its name. FsWatcherInit includes its cause here, unlike in the display text.
void render_debug(std::string& out, const CriticalError& error) {
  using varnel_text::RecordWriter;
  using varnel_text::TupleWriter;
  using E = CriticalError;
  std::visit(detail::Overloaded{
                 [&](const E::Exit&) { out += "Exit"; },
                 [&](const E::External& e) { TupleWriter(out, "External").field(e.err).finish(); },
                 [&](const E::Elevated& e) {
                   RecordWriter(out, "Elevated").field("err", e.err).field("help", e.help).finish();
                 },
                 [&](const E::IoError& e) {
                   RecordWriter(out, "IoError").field("about", e.about).field("err", e.err).finish();
                 },
                 [&](const E::ErrorChannelSend& e) {
                   TupleWriter(out, "ErrorChannelSend").field(e.err).finish();
                 },
                 [&](const E::EventChannelSend& e) {
                   TupleWriter(out, "EventChannelSend").field(e.err).finish();
                 },
                 [&](const E::MainTaskJoin& e) { TupleWriter(out, "MainTaskJoin").field(e.err).finish(); },
                 [&](const E::FsWatcherInit& e) {
                   RecordWriter(out, "FsWatcherInit").field("kind", e.kind).field("err", e.err).finish();
                 },
             },
             error.value());
}

}  // namespace varnel

/*
 * Turns runtime errors into text and extracts the paths and system codes that callers can ask for.
 * render_display writes a sentence for people, display returns that sentence as a new string, and
 * render_debug writes the alternative's name with its fields. paths and os_error consult selected
 * alternatives only, so an empty answer from them does not prove that no path or system call was
 * involved.
 */
#include "error/overloaded.hpp"
#include "varnel/error.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {

std::string RuntimeError::display() const {
  std::string out;
  render_display(out, *this);
  return out;
}

// A file watcher error supplies its own list, already free of duplicates. Among the ignore file
// errors, Read and Canonicalize give their one path. A Glob gives none even when it names a file,
// and a Multi is not searched, so two Read errors inside a Multi yield an empty list.
std::vector<std::filesystem::path> RuntimeError::paths() const {
  if (const auto* fs = get_if<FsWatcher>()) return fs->err.paths();
  if (const auto* ignore = get_if<IgnoreFiles>()) {
    if (const auto* read = ignore->err.get_if<IgnoreFilesError::Read>()) return {read->file};
    if (const auto* canonical = ignore->err.get_if<IgnoreFilesError::Canonicalize>()) {
      return {canonical->path};
    }
  }
  return {};
}

std::optional<int> RuntimeError::os_error() const noexcept {
  // Code 0 stands for no system code: 5 comes back as 5, while 0 becomes nullopt.
  auto code_of = [](const varnel_util::IoError& err) -> std::optional<int> {
    if (err.code() == 0) return std::nullopt;
    return err.code();
  };
  // The watcher error does its own mapping, so a path-not-found kind comes back as ENOENT although
  // it is not an Io error.
  if (const auto* fs = get_if<FsWatcher>()) return fs->err.os_error();
  if (const auto* io = get_if<IoError>()) return code_of(io->err);
  if (const auto* process = get_if<Process>()) return code_of(process->err);
  // IgnoreFiles ends up here too; the I/O errors inside its Read and Canonicalize are not
  // consulted.
  return std::nullopt;
}

void render_display(std::string& out, const RuntimeError& error) {
  using varnel_text::debug_append;
  using varnel_text::display_append;
  using E = RuntimeError;
  // One branch per alternative and no catch-all: a new alternative does not compile until it has a
  // text here and a form in render_debug.
  std::visit(detail::Overloaded{
                 [&](const E::Exit&) { out += "this should never be printed (exit)"; },
                 [&](const E::External& e) {
                   out += "external(runtime): ";
                   display_append(out, e.err);
                 },
                 [&](const E::IoError& e) {
                   // With about set to "reading config", the text reads "io(reading config): " and
                   // then the error's message.
                   out += "io(";
                   out += e.about;
                   out += "): ";
                   display_append(out, e.err);
                 },
                 [&](const E::FsWatcher& e) {
                   // The watcher kind leads in debug form and the whole watcher message follows,
                   // so a PathAdd reads as the kind, "fs watcher error: cannot watch", the path
                   // and the cause.
                   debug_append(out, e.kind);
                   out += " fs watcher error: ";
                   display_append(out, e.err);
                 },
                 [&](const E::KeyboardWatcher&) { out += "keyboard watcher error"; },
                 [&](const E::InternalSupervisor& e) {
                   out += "internal: command supervisor: ";
                   out += e.message;
                 },
                 [&](const E::EventChannelSend& e) {
                   out += "cannot send event from ";
                   out += e.ctx;
                   out += ": ";
                   display_append(out, e.err);
                 },
                 [&](const E::EventChannelTrySend& e) {
                   // The fixed words are the same as for EventChannelSend; the debug form is where
                   // the alternative is named.
                   out += "cannot send event from ";
                   out += e.ctx;
                   out += ": ";
                   display_append(out, e.err);
                 },
                 [&](const E::Handler& e) {
                   // Both ctx and err are appended as ready text: "on action" and "boom" give
                   // "handler error while on action: boom".
                   out += "handler error while ";
                   out += e.ctx;
                   out += ": ";
                   out += e.err;
                 },
                 [&](const E::HandlerLockHeld& e) {
                   // The handler's name opens the sentence, so "error" gives "error handler
                   // returned while holding a lock alive".
                   out += e.handler;
                   out += " handler returned while holding a lock alive";
                 },
                 [&](const E::Process& e) {
                   out += "when operating on process: ";
                   display_append(out, e.err);
                 },
                 [&](const E::ProcessDeadOnArrival&) { out += "process was dead on arrival"; },
                 [&](const E::UnsupportedSignal& e) {
                   out += "unsupported signal: ";
                   debug_append(out, e.signal);
                 },
                 [&](const E::NoCommands&) { out += "no commands to run"; },
                 [&](const E::CommandShellEmptyCommand&) { out += "empty shelled command"; },
                 [&](const E::CommandShellEmptyShell&) { out += "empty shell program"; },
                 [&](const E::IgnoreFiles& e) {
                   // When the wrapped error is a Multi, its members follow in debug form, as its
                   // own display text has them.
                   out += "ignore files: ";
                   display_append(out, e.err);
                 },
                 [&](const E::Filterer& e) {
                   // kind is appended directly as text, unlike the FsWatcher kind, which goes
                   // through debug_append. A kind of "glob" gives "glob filterer: " and then the
                   // cause.
                   out += e.kind;
                   out += " filterer: ";
                   display_append(out, e.err);
                 },
             },
             error.value());
}

// The alternative's name always comes first, followed by its payload as a tuple or as a record
// with named fields, or by nothing where the branch shows no payload.
void render_debug(std::string& out, const RuntimeError& error) {
  using varnel_text::RecordWriter;
  using varnel_text::TupleWriter;
  using E = RuntimeError;
  std::visit(detail::Overloaded{
                 [&](const E::Exit&) { out += "Exit"; },
                 [&](const E::External& e) { TupleWriter(out, "External").field(e.err).finish(); },
                 [&](const E::IoError& e) {
                   RecordWriter(out, "IoError").field("about", e.about).field("err", e.err).finish();
                 },
                 [&](const E::FsWatcher& e) {
                   RecordWriter(out, "FsWatcher").field("kind", e.kind).field("err", e.err).finish();
                 },
                 [&](const E::KeyboardWatcher& e) {
                   // The cause is visible in this form alone; the display text says no more than
                   // "keyboard watcher error".
                   RecordWriter(out, "KeyboardWatcher").field("err", e.err).finish();
                 },
                 [&](const E::InternalSupervisor& e) {
                   TupleWriter(out, "InternalSupervisor").field(e.message).finish();
                 },
                 [&](const E::EventChannelSend& e) {
                   RecordWriter(out, "EventChannelSend").field("ctx", e.ctx).field("err", e.err).finish();
                 },
                 [&](const E::EventChannelTrySend& e) {
                   RecordWriter(out, "EventChannelTrySend").field("ctx", e.ctx).field("err", e.err).finish();
                 },
                 [&](const E::Handler& e) {
                   RecordWriter(out, "Handler").field("ctx", e.ctx).field("err", e.err).finish();
                 },
                 [&](const E::HandlerLockHeld& e) {
                   TupleWriter(out, "HandlerLockHeld").field(e.handler).finish();
                 },
                 [&](const E::Process& e) { TupleWriter(out, "Process").field(e.err).finish(); },
                 [&](const E::ProcessDeadOnArrival&) { out += "ProcessDeadOnArrival"; },
                 [&](const E::UnsupportedSignal& e) {
                   TupleWriter(out, "UnsupportedSignal").field(e.signal).finish();
                 },
                 [&](const E::NoCommands&) { out += "NoCommands"; },
                 [&](const E::CommandShellEmptyCommand&) { out += "CommandShellEmptyCommand"; },
                 [&](const E::CommandShellEmptyShell&) { out += "CommandShellEmptyShell"; },
                 [&](const E::IgnoreFiles& e) { TupleWriter(out, "IgnoreFiles").field(e.err).finish(); },
                 [&](const E::Filterer& e) {
                   RecordWriter(out, "Filterer").field("kind", e.kind).field("err", e.err).finish();
                 },
             },
             error.value());
}

}  // namespace varnel

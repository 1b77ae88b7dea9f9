/*
 * Builds and renders the errors met while handling ignore files. The factories move their
 * arguments into the matching alternative, and the two render functions visit it. An error can be
 * a Multi holding further errors of this same type, so rendering may nest.
 */
#include "error/overloaded.hpp"
#include "varnel/error.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {

IgnoreFilesError IgnoreFilesError::read(std::filesystem::path file, varnel_util::IoError err) {
  return Read{std::move(file), std::move(err)};
}

IgnoreFilesError IgnoreFilesError::glob(std::optional<std::filesystem::path> file, GlobError err) {
  return Glob{std::move(file), std::move(err)};
}

// The list is taken as given: an empty one is accepted, and a Multi inside it is not flattened.
IgnoreFilesError IgnoreFilesError::multi(std::vector<IgnoreFilesError> errors) {
  return Multi{std::move(errors)};
}

IgnoreFilesError IgnoreFilesError::canonicalize(std::filesystem::path path, varnel_util::IoError err) {
  return Canonicalize{std::move(path), std::move(err)};
}

std::string IgnoreFilesError::display() const {
  std::string out;
  render_display(out, *this);
  return out;
}

void render_display(std::string& out, const IgnoreFilesError& error) {
  using varnel_text::debug_append;
  using varnel_text::display_append;
  std::visit(detail::Overloaded{
                 [&](const IgnoreFilesError::Read& e) {
                   out += "cannot read ignore '";
                   display_append(out, e.file);
                   out += "': ";
                   display_append(out, e.err);
                 },
                 [&](const IgnoreFilesError::Glob& e) {
                   out += "cannot parse glob from ignore '";
                   // Here file is optional, unlike in Read, and is written in its debug form
                   // between the quotes.
                   debug_append(out, e.file);
                   out += "': ";
                   display_append(out, e.err);
                 },
                 [&](const IgnoreFilesError::Multi& e) {
                   out += "multiple: ";
                   // The members are written in debug form even in this display text, so a Read
                   // inside a Multi shows up as a record with file and err rather than as a
                   // "cannot read ignore" sentence.
                   debug_append(out, e.errors);
                 },
                 [&](const IgnoreFilesError::Canonicalize& e) {
                   // The cause is left out of this sentence; render_debug shows it in the err
                   // field.
                   out += "cannot canonicalize '";
                   debug_append(out, e.path);
                   out += "'";
                 },
             },
             error.value());
}

void render_debug(std::string& out, const IgnoreFilesError& error) {
  using varnel_text::RecordWriter;
  std::visit(detail::Overloaded{
                 [&](const IgnoreFilesError::Read& e) {
                   RecordWriter(out, "Read").field("file", e.file).field("err", e.err).finish();
                 },
                 [&](const IgnoreFilesError::Glob& e) {
                   RecordWriter(out, "Glob").field("file", e.file).field("err", e.err).finish();
                 },
                 [&](const IgnoreFilesError::Multi& e) {
                   varnel_text::TupleWriter(out, "Multi").field(e.errors).finish();
                 },
                 [&](const IgnoreFilesError::Canonicalize& e) {
                   RecordWriter(out, "Canonicalize").field("path", e.path).field("err", e.err).finish();
                 },
             },
             error.value());
}

}  // namespace varnel

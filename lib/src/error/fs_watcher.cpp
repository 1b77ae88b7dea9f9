#include "error/overloaded.hpp"
#include "varnel/error.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {

const ostrel::Error& FsWatcherError::source_error() const noexcept {
  return std::visit([](const auto& alternative) -> const ostrel::Error& { return alternative.err; },
                    value());
}

void render_debug(std::string& out, const FsWatcherError& error) {
  using varnel_text::RecordWriter;
  using varnel_text::TupleWriter;
  std::visit(detail::Overloaded{
                 [&](const FsWatcherError::Create& e) { TupleWriter(out, "Create").field(e.err).finish(); },
                 [&](const FsWatcherError::TooManyWatches& e) {
                   TupleWriter(out, "TooManyWatches").field(e.err).finish();
                 },
                 [&](const FsWatcherError::TooManyHandles& e) {
                   TupleWriter(out, "TooManyHandles").field(e.err).finish();
                 },
                 [&](const FsWatcherError::Event& e) { TupleWriter(out, "Event").field(e.err).finish(); },
                 [&](const FsWatcherError::PathAdd& e) {
                   RecordWriter(out, "PathAdd").field("path", e.path).field("err", e.err).finish();
                 },
                 [&](const FsWatcherError::PathRemove& e) {
                   RecordWriter(out, "PathRemove").field("path", e.path).field("err", e.err).finish();
                 },
             },
             error.value());
}

void render_debug(std::string& out, KeyboardWatcherError error) {
  switch (error) {
    case KeyboardWatcherError::StdinShutdown: out += "StdinShutdown"; return;
  }
}

}  // namespace varnel

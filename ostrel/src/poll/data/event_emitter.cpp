/*
 * Wraps an I/O error and the path it concerns into a failed event result, sent through emit like
 * an ordinary event.
 */
#include "poll/data/event_emitter.hpp"

#include "varnel_text/debug.hpp"

namespace ostrel::poll::data {

void EventEmitter::emit_io_err(varnel_util::IoError error, const std::filesystem::path& path) {
  emit(varnel_util::unexpected(Error::io(std::move(error)).add_path(path)));
}

void render_debug(std::string& out, const EventEmitter&) {
  varnel_text::RecordWriter(out, "EventEmitter").finish_non_exhaustive();
}

}  // namespace ostrel::poll::data

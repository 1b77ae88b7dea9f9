/*
 * Writes an id's debug text as a record of thread and counter.
 */
#include "varnel/id.hpp"

#include "varnel_text/debug.hpp"

namespace varnel {

void render_debug(std::string& out, const Id& id) {
  varnel_text::RecordWriter(out, "Id").field("thread", id.thread).field("counter", id.counter).finish();
}

}  // namespace varnel

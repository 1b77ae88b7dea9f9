/*
 * Renders a MetaPath for debug output, reading the borrowed path, which must still be alive then.
 */
#include "poll/data/meta_path.hpp"

#include "varnel_text/debug.hpp"

namespace ostrel::poll::data {

void render_debug(std::string& out, const MetaPath& meta_path) {
  varnel_text::RecordWriter(out, "MetaPath")
      .field("path", meta_path.path())
      .field("metadata", meta_path.metadata())
      .finish();
}

}  // namespace ostrel::poll::data

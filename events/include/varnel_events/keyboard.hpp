#pragma once
// A keyboard occurrence.
#include <string>

namespace varnel_events {

enum class Keyboard {
  Eof,  // end of standard input was reached
};

void render_debug(std::string& out, Keyboard keyboard);  // "Eof"

}  // namespace varnel_events

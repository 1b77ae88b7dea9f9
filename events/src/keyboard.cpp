/*
 * Renders a keyboard occurrence by appending its name to a string.
 */
#include "varnel_events/keyboard.hpp"

namespace varnel_events {

void render_debug(std::string& out, Keyboard keyboard) {
  switch (keyboard) {
    case Keyboard::Eof: out += "Eof"; return;
  }
}

}  // namespace varnel_events

/*
 * Derives changed copies of a configuration and prints its two settings for debugging.
 */
#include "ostrel/config.hpp"

#include "varnel_text/debug.hpp"

namespace ostrel {

Config Config::with_poll_interval(std::chrono::nanoseconds interval) const {
  // Changing a copy leaves the object called on as it was, so calls can be chained.
  Config config = *this;
  config.poll_interval_ = interval;
  return config;
}

Config Config::with_compare_contents(bool compare) const {
  Config config = *this;
  config.compare_contents_ = compare;
  return config;
}

void render_debug(std::string& out, const Config& config) {
  varnel_text::RecordWriter(out, "Config")
      .field("poll_interval", config.poll_interval())
      .field("compare_contents", config.compare_contents())
      .finish();
}

}  // namespace ostrel

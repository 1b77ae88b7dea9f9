#pragma once
// Backend options. A small value, copied freely.
#include <chrono>
#include <optional>
#include <string>

namespace ostrel {

class Config {
 public:
  // poll_interval 30s, compare_contents false.
  Config() = default;

  // The configuration with poll_interval set to `interval`; the rest unchanged.
  Config with_poll_interval(std::chrono::nanoseconds interval) const;
  // The configuration with compare_contents set; the rest unchanged. With it on, the poll
  // watcher also hashes every regular file at each scan, so a rewrite that keeps the size and
  // the modification second is still seen, at the cost of reading every file in full.
  Config with_compare_contents(bool compare) const;

  // Absent means "no periodic scan" for backends that poll.
  std::optional<std::chrono::nanoseconds> poll_interval() const noexcept { return poll_interval_; }
  // Whether the poll watcher hashes file contents (false unless set).
  bool compare_contents() const noexcept { return compare_contents_; }

  friend bool operator==(const Config&, const Config&) = default;

 private:
  std::optional<std::chrono::nanoseconds> poll_interval_ = std::chrono::seconds(30);
  bool compare_contents_ = false;
};

// Config { poll_interval: Some(30s), compare_contents: false }
void render_debug(std::string& out, const Config& config);

}  // namespace ostrel

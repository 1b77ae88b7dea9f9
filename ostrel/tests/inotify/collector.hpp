#pragma once
// Collects what a watcher delivers, for tests that wait for expected events.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <string>
#include <vector>

#include "event_text.hpp"
#include "ostrel/event_handler.hpp"

namespace ostrel_test {

using namespace std::chrono_literals;

// Generous: the machine running the tests may be heavily loaded.
inline constexpr auto kWaitTimeout = 60s;

class Collector {
 public:
  // Makes the handler stop at its first result until release() is called.
  void hold_first_result() {
    std::lock_guard lock(mutex_);
    hold_first_ = true;
  }

  // The handler to give to a watcher. It keeps the collector alive for as long as the watcher's
  // thread holds it, and notes when it is dropped: with no handler left, no result can come, so
  // the waits below end at once instead of at the timeout.
  static ostrel::EventHandler handler(const std::shared_ptr<Collector>& collector) {
    struct Handler {
      explicit Handler(std::shared_ptr<Collector> owner) : collector(std::move(owner)) {
        collector->handler_count(+1);
      }
      Handler(Handler&&) noexcept = default;
      Handler& operator=(Handler&&) = delete;
      ~Handler() {
        if (collector) collector->handler_count(-1);  // a moved-from handler holds nothing
      }
      void operator()(ostrel::EventResult result) { collector->push(std::move(result)); }
      std::shared_ptr<Collector> collector;
    };
    return ostrel::EventHandler(Handler(collector));
  }

  void push(ostrel::EventResult result) {
    std::unique_lock lock(mutex_);
    if (thread_names_.empty() || thread_names_.back() != current_thread_name()) {
      thread_names_.push_back(current_thread_name());
    }
    if (hold_first_ && !held_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    if (result) {
      events_.push_back(std::move(*result));
      texts_.push_back(normalized_text(events_.back()));
    } else {
      texts_.push_back("error: " + result.error().display());
    }
    changed_.notify_all();
  }

  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitTimeout, [this] { return held_ || all_handlers_dropped(); });
    return held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Waits until the texts satisfy the predicate; false after the timeout, or at once when every
  // handler made by handler() is gone (none is left to deliver more).
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitTimeout, [&] { return done(texts_) || all_handlers_dropped(); });
    return done(texts_);
  }
  // Waits until `expected` occurs in the texts in this order (other texts may come between).
  bool wait_for_sequence(const std::vector<std::string>& expected) {
    return wait_for([&](const std::vector<std::string>& texts) {
      return contains_in_order(texts, expected);
    });
  }
  bool wait_for_text(const std::string& text) { return wait_for_sequence({text}); }

  static bool contains_in_order(const std::vector<std::string>& texts,
                                const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const std::string& text : texts) {
      if (next < expected.size() && text == expected[next]) ++next;
    }
    return next == expected.size();
  }

  // Every result so far as text (events with `tracker=*` for any tracker value).
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::vector<ostrel_types::Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The names of the threads that called the handler, in order, without repeats in a row.
  std::vector<std::string> thread_names() const {
    std::lock_guard lock(mutex_);
    return thread_names_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    texts_.clear();
  }

 private:
  void handler_count(int change) {
    std::lock_guard lock(mutex_);
    if (change > 0) handed_out_ = true;
    live_handlers_ += change;
    changed_.notify_all();
  }
  // Only for handlers made by handler(); a test that pushes by itself is never cut short.
  bool all_handlers_dropped() const { return handed_out_ && live_handlers_ == 0; }

  static std::string normalized_text(const ostrel_types::Event& event) {
    std::string text = event_text(event);
    const std::string_view marker = " tracker=";
    if (auto at = text.find(marker); at != std::string::npos) {
      auto digits = at + marker.size();
      auto end = text.find_first_not_of("0123456789", digits);
      text.replace(digits, (end == std::string::npos ? text.size() : end) - digits, "*");
    }
    return text;
  }
  static std::string current_thread_name() {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ostrel_types::Event> events_;
  std::vector<std::string> texts_;
  std::vector<std::string> thread_names_;
  bool hold_first_ = false;
  bool held_ = false;
  bool released_ = false;
  bool handed_out_ = false;
  int live_handlers_ = 0;
};

}  // namespace ostrel_test

#pragma once
// Why awaiting a spawned task gave no value: it was cancelled, or it ended with an exception.
#include <cstdint>
#include <string>

namespace varnel_rt {

class JoinError {
 public:
  enum class Kind { Cancelled, Panicked };

  static JoinError cancelled(std::uint64_t task_id) { return {Kind::Cancelled, task_id, {}}; }
  static JoinError panicked(std::uint64_t task_id, std::string message) {
    return {Kind::Panicked, task_id, std::move(message)};
  }

  Kind kind() const noexcept { return kind_; }
  bool is_cancelled() const noexcept { return kind_ == Kind::Cancelled; }
  bool is_panic() const noexcept { return kind_ == Kind::Panicked; }
  std::uint64_t task_id() const noexcept { return task_id_; }
  // The text of the exception that ended the task; empty when cancelled.
  const std::string& panic_message() const noexcept { return message_; }

 private:
  JoinError(Kind kind, std::uint64_t task_id, std::string message)
      : kind_(kind), task_id_(task_id), message_(std::move(message)) {}
  Kind kind_;
  std::uint64_t task_id_;
  std::string message_;
};

// "task 7 was cancelled", "task 7 panicked with message \"boom\""
void render_display(std::string& out, const JoinError& error);
// JoinError::Cancelled(Id(7)), JoinError::Panic(Id(7), "boom")
void render_debug(std::string& out, const JoinError& error);

}  // namespace varnel_rt

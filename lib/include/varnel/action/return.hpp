#pragma once
// What the action handler returns: the record itself, or a task that yields it.
#include <string>
#include <variant>

#include "varnel/action/handler.hpp"
#include "varnel_rt/task.hpp"

namespace varnel {

class ActionReturn {
 public:
  struct Sync {
    Handler handler;
  };
  struct Async {
    varnel_rt::Task<Handler> task;
  };

  ActionReturn(Handler handler) : value_(Sync{std::move(handler)}) {}  // NOLINT: implicit on purpose
  ActionReturn(varnel_rt::Task<Handler> task) : value_(Async{std::move(task)}) {}  // NOLINT

  static ActionReturn sync(Handler handler) { return ActionReturn(std::move(handler)); }
  static ActionReturn async(varnel_rt::Task<Handler> task) { return ActionReturn(std::move(task)); }

  bool is_sync() const noexcept { return std::holds_alternative<Sync>(value_); }
  std::variant<Sync, Async>& value() noexcept { return value_; }
  const std::variant<Sync, Async>& value() const noexcept { return value_; }

 private:
  std::variant<Sync, Async> value_;
};

// Sync(Handler { .. }) / Async
void render_debug(std::string& out, const ActionReturn& action_return);

}  // namespace varnel

#pragma once
// The record handed to the error handler: the error, and a cell through which the handler can
// stop the library with a critical error.
#include <memory>
#include <string>

#include "varnel/error.hpp"
#include "varnel_rt/set_once.hpp"

namespace varnel {

using CriticalCell = varnel_rt::SetOnce<CriticalError>;

struct ErrorHook {
  RuntimeError error;
  // Empty when the handler is called. Setting CriticalError::Exit asks for a graceful end.
  // A handler that keeps its own pointer to the cell cannot stop the library through it.
  std::shared_ptr<CriticalCell> critical;

  static ErrorHook create(RuntimeError error);
};

// ErrorHook { error: ..., critical: SetOnce(None) }
void render_debug(std::string& out, const ErrorHook& hook);

}  // namespace varnel

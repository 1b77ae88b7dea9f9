#pragma once
// The control vocabulary that travels from a job's handle to its supervising task.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "varnel_rt/set_once.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_signals/signal.hpp"
#include "varnel_supervisor/flag.hpp"
#include "varnel_util/io_error.hpp"

namespace varnel_supervisor {

// Owned by the supervising side; the sending side only passes callables that receive them.
struct JobTaskContext;
struct SpawnDescription;

namespace control {
struct Start {};
struct Stop {};
struct GracefulStop {
  varnel_signals::Signal signal;
  std::chrono::nanoseconds grace;
};
struct TryRestart {};
struct TryGracefulRestart {
  varnel_signals::Signal signal;
  std::chrono::nanoseconds grace;
};
struct ContinueTryGracefulRestart {};
struct Signal {
  varnel_signals::Signal signal;
};
struct Delete {};
struct NextEnding {};
// Called once by the supervising side.
struct SyncFunc {
  std::function<void(JobTaskContext&)> func;
};
struct AsyncFunc {
  std::function<varnel_rt::Task<void>(JobTaskContext&)> func;
};
struct SetSyncSpawnHook {
  std::shared_ptr<const std::function<void(SpawnDescription&, JobTaskContext&)>> hook;
};
struct SetAsyncSpawnHook {
  std::shared_ptr<const std::function<varnel_rt::Task<void>(SpawnDescription&, JobTaskContext&)>>
      hook;
};
struct UnsetSpawnHook {};
using ErrorCell = std::shared_ptr<varnel_rt::SetOnce<varnel_util::IoError>>;
struct SetSyncErrorHandler {
  std::shared_ptr<const std::function<void(ErrorCell)>> handler;
};
struct SetAsyncErrorHandler {
  std::shared_ptr<const std::function<varnel_rt::Task<void>(ErrorCell)>> handler;
};
struct UnsetErrorHandler {};
}  // namespace control

using Control = std::variant<control::Start, control::Stop, control::GracefulStop,
                             control::TryRestart, control::TryGracefulRestart,
                             control::ContinueTryGracefulRestart, control::Signal, control::Delete,
                             control::NextEnding, control::SyncFunc, control::AsyncFunc,
                             control::SetSyncSpawnHook, control::SetAsyncSpawnHook,
                             control::UnsetSpawnHook, control::SetSyncErrorHandler,
                             control::SetAsyncErrorHandler, control::UnsetErrorHandler>;

// A control and the flag the supervising side raises once it has carried it out.
struct ControlMessage {
  Control control;
  Flag done;
};

// Stop, GracefulStop { signal: Terminate, grace: 2s }, Signal(Hangup), SyncFunc, ...
namespace control {
// Found by lookup through the alternatives, which live in this namespace.
void render_debug(std::string& out, const Control& control);
}  // namespace control
void render_debug(std::string& out, const ControlMessage& message);

}  // namespace varnel_supervisor

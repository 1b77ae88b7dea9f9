#pragma once
// A job's control queue: three unbounded queues, one per priority. Sending never waits.
#include <string>
#include <utility>

#include "varnel_rt/mpsc.hpp"
#include "varnel_supervisor/job/messages.hpp"

namespace varnel_supervisor {

enum class Priority { Normal = 0, High = 1, Urgent = 2 };

// Normal / High / Urgent
void render_debug(std::string& out, Priority priority);

using ControlSender = decltype(varnel_rt::mpsc::unbounded<ControlMessage>().first);
using ControlReceiver = decltype(varnel_rt::mpsc::unbounded<ControlMessage>().second);

class PrioritySender {
 public:
  PrioritySender(ControlSender normal, ControlSender high, ControlSender urgent);

  // Queues the message on the queue of `priority`. When that queue's receiver is gone the
  // message is dropped silently: its `done` flag is then never raised.
  void send(ControlMessage message, Priority priority) const;

 private:
  // Sending only touches the shared, internally locked queue; the handle itself is unchanged.
  mutable ControlSender normal_;
  mutable ControlSender high_;
  mutable ControlSender urgent_;
};

// The supervising side's end; which queue it serves first is its own business.
struct PriorityReceiver {
  ControlReceiver normal;
  ControlReceiver high;
  ControlReceiver urgent;
};

// A connected pair of ends.
std::pair<PrioritySender, PriorityReceiver> priority_channel();

// PrioritySender { .. }
void render_debug(std::string& out, const PrioritySender& sender);

}  // namespace varnel_supervisor

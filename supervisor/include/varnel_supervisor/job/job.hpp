#pragma once
// A cheap handle to one supervised job. Copies share the command, the control queue and the
// `gone` flag; dropping a handle does not affect the job.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "varnel_signals/signal.hpp"
#include "varnel_supervisor/command.hpp"
#include "varnel_supervisor/flag.hpp"
#include "varnel_supervisor/job/messages.hpp"
#include "varnel_supervisor/job/priority.hpp"
#include "varnel_supervisor/ticket.hpp"

namespace varnel_supervisor {

class Job {
 public:
  Job(std::shared_ptr<const Command> command, PrioritySender control_queue, Flag gone);

  const std::shared_ptr<const Command>& command() const noexcept { return command_; }
  const PrioritySender& control_queue() const noexcept { return control_queue_; }
  const Flag& gone() const noexcept { return gone_; }

  bool is_dead() const noexcept { return gone_.raised(); }

  // A fresh, unraised `done` flag, the ticket that watches it and the message carrying it.
  std::pair<Ticket, ControlMessage> prepare_control(Control control) const;

  // Sends the controls in order as one request on one queue and returns the ticket of the
  // last one. On a gone job nothing is sent and the ticket is already complete.
  Ticket send_controls(std::vector<Control> controls, Priority priority) const;

  Ticket control(Control control) const;
  Ticket stop() const;
  Ticket stop_with_signal(varnel_signals::Signal signal, std::chrono::nanoseconds grace) const;
  // Stop, then Delete; the ticket is the Delete's. (Named so because `delete` is reserved.)
  Ticket delete_job() const;

 private:
  std::shared_ptr<const Command> command_;
  PrioritySender control_queue_;
  Flag gone_;
};

// Job { command: Command { .. }, control_queue: PrioritySender { .. }, gone: Flag { .. } }
void render_debug(std::string& out, const Job& job);

}  // namespace varnel_supervisor

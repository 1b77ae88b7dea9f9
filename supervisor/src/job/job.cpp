/*
 * Turns calls on a job handle into control messages and gives back tickets for them. The stop and
 * delete calls all end in `send_controls`, which has `prepare_control` pair each control with a
 * ticket and then queues the message. Every ticket carries the job's `gone` flag, so raising that
 * completes it even if its control is never carried out.
 */
#include "varnel_supervisor/job/job.hpp"

#include <cassert>

#include "varnel_text/debug.hpp"

namespace varnel_supervisor {

Job::Job(std::shared_ptr<const Command> command, PrioritySender control_queue, Flag gone)
    : command_(std::move(command)), control_queue_(std::move(control_queue)), gone_(std::move(gone)) {}

std::pair<Ticket, ControlMessage> Job::prepare_control(Control control) const {
  // Ticket and message hold copies of this one flag, so raising the message's `done` completes the
  // ticket.
  Flag done;
  return {Ticket(gone_, done), ControlMessage{std::move(control), done}};
}

Ticket Job::send_controls(std::vector<Control> controls, Priority priority) const {
  // An empty list would leave `last` unset, and the return dereferences it.
  assert(!controls.empty());
  if (gone_.raised()) return Ticket::cancelled();
  std::optional<Ticket> last;
  for (auto& control : controls) {
    auto [ticket, message] = prepare_control(std::move(control));
    control_queue_.send(std::move(message), priority);
    // Replaces the previous ticket; the message that one belonged to stays queued.
    last.emplace(std::move(ticket));
  }
  return std::move(*last);
}

Ticket Job::control(Control control) const {
  std::vector<Control> controls;
  controls.push_back(std::move(control));
  return send_controls(std::move(controls), Priority::Normal);
}

Ticket Job::stop() const { return control(control::Stop{}); }

Ticket Job::stop_with_signal(varnel_signals::Signal signal, std::chrono::nanoseconds grace) const {
  return control(control::GracefulStop{signal, grace});
}

Ticket Job::delete_job() const {
  std::vector<Control> controls;
  controls.push_back(control::Stop{});
  controls.push_back(control::Delete{});
  return send_controls(std::move(controls), Priority::Normal);
}

void render_debug(std::string& out, const Job& job) {
  varnel_text::RecordWriter(out, "Job")
      .field("command", *job.command())
      .field("control_queue", job.control_queue())
      .field("gone", job.gone())
      .finish();
}

}  // namespace varnel_supervisor

/*
 * Writes the command types as debug text: a named record for each struct, with its fields in
 * declaration order, and for the variant the text of whichever alternative it holds.
 */
#include "varnel_supervisor/command.hpp"

#include "varnel_text/debug.hpp"

namespace varnel_supervisor {

void render_debug(std::string& out, const Shell& shell) {
  varnel_text::RecordWriter(out, "Shell")
      .field("prog", shell.prog)
      .field("options", shell.options)
      .field("program_option", shell.program_option)
      .finish();
}

void render_debug(std::string& out, const ExecProgram& program) {
  varnel_text::RecordWriter(out, "Exec")
      .field("prog", program.prog)
      .field("args", program.args)
      .finish();
}

void render_debug(std::string& out, const ShellProgram& program) {
  // Carries the same label as the Shell inside it; the `command` field tells the outer record from
  // the inner one.
  varnel_text::RecordWriter(out, "Shell")
      .field("shell", program.shell)
      .field("command", program.command)
      .field("args", program.args)
      .finish();
}

void render_debug(std::string& out, const Program& program) {
  // Each alternative needs an overload of its own: one without would convert back to Program, pick
  // this function again and recurse without end.
  std::visit([&out](const auto& alternative) { render_debug(out, alternative); }, program);
}

void render_debug(std::string& out, const SpawnOptions& options) {
  varnel_text::RecordWriter(out, "SpawnOptions")
      .field("grouped", options.grouped)
      .field("reset_sigmask", options.reset_sigmask)
      .finish();
}

void render_debug(std::string& out, const Command& command) {
  varnel_text::RecordWriter(out, "Command")
      .field("program", command.program)
      .field("options", command.options)
      .finish();
}

}  // namespace varnel_supervisor

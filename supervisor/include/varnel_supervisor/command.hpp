#pragma once
// The command a job supervises. Jobs carry it; nothing in the library builds or reads it.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varnel_supervisor {

struct Shell {
  std::filesystem::path prog;
  std::vector<std::string> options;
  // Platform-native string (bytes on Linux).
  std::optional<std::string> program_option;
};

struct ExecProgram {
  std::filesystem::path prog;
  std::vector<std::string> args;
};

struct ShellProgram {
  Shell shell;
  std::string command;
  std::vector<std::string> args;
};

using Program = std::variant<ExecProgram, ShellProgram>;

struct SpawnOptions {
  bool grouped = false;
  bool reset_sigmask = false;
};

struct Command {
  Program program;
  SpawnOptions options;
};

void render_debug(std::string& out, const Shell& shell);
void render_debug(std::string& out, const ExecProgram& program);
void render_debug(std::string& out, const ShellProgram& program);
void render_debug(std::string& out, const Program& program);
void render_debug(std::string& out, const SpawnOptions& options);
void render_debug(std::string& out, const Command& command);

}  // namespace varnel_supervisor

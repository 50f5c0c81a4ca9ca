// The tobj tool: shared pieces of its command groups.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace tobj {

// Exit codes, as Linux tools have them: 2 for a command line that is wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What a subcommand does once the command line is parsed and TOBJ_MACHINE set.
struct Command {
    std::function<int()> run;
    bool needs_node = true; // false only for the command that makes the node
};

// Each command group adds its subcommands; the parsed one stores itself in *chosen.
void AddMachineCommands(CLI::App &app, Command *chosen);
void AddInventoryCommands(CLI::App &app, Command *chosen);
void AddRenumberCommand(CLI::App &app, Command *chosen);
void AddRegistryCommands(CLI::App &app, Command *chosen);
void AddDeviceCommands(CLI::App &app, Command *chosen);
// Adds to the "machine" command group.
void AddBootCommands(CLI::App &machine, Command *chosen);
void AddInUseCommand(CLI::App &app, Command *chosen);
void AddSuppressCommand(CLI::App &app, Command *chosen);

// "PhysicalDrive<n>" (any letter case) or "<n>" gives n; anything else -1.
int ParseDiskArg(const std::string &arg);
std::string DiskName(int number);
// A CLI11 check that accepts what ParseDiskArg accepts.
CLI::Validator DiskArgCheck();

// "tobj: <text>" on standard error.
void Complain(const std::string &text);

} // namespace tobj

// The tobj tool: shared pieces of its command groups.
#pragma once

#include <windows.h>

#include <CLI/CLI.hpp>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tobjlib.h"

namespace tobj {

// Exit codes, as Linux tools have them: 2 for a command line that is wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// An inventory, or one disk record, of the library: given back to it when dropped.
struct InventoryDeleter {
    void operator()(DISKINFO *first) const { DeleteAllDiskInfo(first); }
};
using Inventory = std::unique_ptr<DISKINFO, InventoryDeleter>;

// What a subcommand does once the command line is parsed and TOBJ_MACHINE set.
struct Command {
    std::function<int()> run;
    bool needs_node = true; // false only for the command that makes the node
    bool needs_root = true; // false for commands that work on no node at all
};

// Each command group adds its subcommands; the parsed one stores itself in *chosen.
void AddMachineCommands(CLI::App &app, Command *chosen);
void AddInventoryCommands(CLI::App &app, Command *chosen);
void AddRenumberCommand(CLI::App &app, Command *chosen);
void AddLinksCommand(CLI::App &app, Command *chosen);
void AddRegistryCommands(CLI::App &app, Command *chosen);
void AddDeviceCommands(CLI::App &app, Command *chosen);
// Adds to the "machine" command group.
void AddBootCommands(CLI::App &machine, Command *chosen);
void AddInUseCommand(CLI::App &app, Command *chosen);
void AddSuppressCommand(CLI::App &app, Command *chosen);
void AddNameCommands(CLI::App &app, Command *chosen);
void AddRegenCommand(CLI::App &app, Command *chosen);
void AddNodeCommands(CLI::App &app, Command *chosen);
void AddMgrCommands(CLI::App &app, Command *chosen);
void AddClusterCommands(CLI::App &app, Command *chosen);
// Add to the "cluster" command group.
void AddClusterStatusCommand(CLI::App &cluster, Command *chosen);
void AddClusterUpCommands(CLI::App &cluster, Command *chosen);

// `tobj machine init`: makes the node at TOBJ_MACHINE (or keeps it) and links
// tobj into it; prints the root and the tool's log.
int MakeNode();

// `tobj machine init --cluster DIR --address A --name NAME`: the node made as
// by MakeNode, then joined to the cluster folder DIR.
struct JoinOptions {
    std::string cluster;
    std::string address;
    std::string name;
    std::string cm_source; // "corosync" or "static"
    bool hosts_only = false; // names resolve through the hosts file only
};
int JoinCluster(const JoinOptions &options);

// remove-links and drop-letters.
void AddRemovalCommands(CLI::App &app, Command *chosen);
void AddWipeCommand(CLI::App &app, Command *chosen);
// guard: a program run under the node's disk guard.
void AddGuardCommand(CLI::App &app, Command *chosen);
void AddWatchCommand(CLI::App &app, Command *chosen);
void AddNotifyCommand(CLI::App &app, Command *chosen);
// demo: a cluster of this host at work for a few seconds.
void AddDemoCommand(CLI::App &app, Command *chosen);
// disk create, disk check: disks made and judged offline.
void AddDiskCommands(CLI::App &app, Command *chosen);
// The "Example:" footer of every command (and the exit codes under tobj's),
// once every command is added.
void AddHelpExamples(CLI::App &app);
// resolve: what a link names on this node.
void AddResolveCommand(CLI::App &app, Command *chosen);

// Disk numbers are those the node's disk table and the library's records hold:
// 0 to the largest int (a LONG on the 32-bit target).
inline constexpr uint64_t kMaxDiskNumber = INT_MAX;

// A decimal number of digits only, from 0 to `max`, into *value; false (and
// *value untouched) for anything else, a sign included.
bool ParseNumber(const std::string &text, uint64_t max, uint64_t *value);

// "PhysicalDrive<n>" (any letter case) or "<n>" gives n (0 to kMaxDiskNumber);
// anything else -1.
int ParseDiskArg(const std::string &arg);
std::string DiskName(int number);
// CLI11 checks that accept what ParseDiskArg accepts, and what ParseNumber
// accepts up to `max` (`what` names the value in the message, "a disk number").
CLI::Validator DiskArgCheck();
CLI::Validator NumberCheck(uint64_t max, const std::string &what);

// "error <code>: <why>" when the platform said why, else "error <code>" with
// the code's meaning for the codes a node's calls give.
std::string ErrorText(DWORD error, const std::string &why = "");

// "tobj: <text>" on standard error.
void Complain(const std::string &text);

} // namespace tobj

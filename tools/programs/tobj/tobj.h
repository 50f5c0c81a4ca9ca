// The tobj tool: pieces shared by its verbs.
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

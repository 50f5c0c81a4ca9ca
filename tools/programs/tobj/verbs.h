// The table of tobj's verbs: one row per command (a verb, or a group of verbs)
// with its path, its registration, its one-line help and its examples. It is
// the single source of the command line (main registers every row), of the
// help's examples, of the man page and of the bash completion.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "manpage/man_page.h"
#include "tobj/tobj.h"

namespace tobj {

// Adds a verb's options and arguments to its command, and a callback that
// stores in *chosen what the verb does once the command line is parsed.
using AddVerb = void (*)(CLI::App &command, Command *chosen);

struct Verb {
    std::string_view path;     // the words below tobj: "machine add-disk"
    AddVerb add;               // null for a group, which needs one of its verbs
    std::string_view help;     // one line
    std::string_view examples; // command lines, one a line
};

// Every row, each group before its verbs, in the order the help lists them.
std::span<const Verb> Verbs();

// The tool itself: what it is, its example and its exit codes.
inline constexpr std::string_view kToolSummary =
    "Inventory, naming and renumbering of the raw logical partitions of a node";
inline constexpr std::string_view kToolExample = "TOBJ_MACHINE=/var/lib/tobj/node1 tobj list";
struct ExitCode {
    int code;
    std::string_view meaning;
};
std::span<const ExitCode> ExitCodes();

// Registers the rows of Verbs() below `app` (tobj's own app), with the
// "Example:" footer of each command and the exit codes under tobj's.
void AddVerbs(CLI::App &app, Command *chosen);

// The build's requests, a command line of its own that no help shows:
// --print-man prints the man page, --print-completion bash the completion.
// False (nothing printed) for any other command line.
bool PrintIfAsked(CLI::App &app, int argc, char **argv);

// tobj's man page (man_page.cpp) and bash completion (completion.cpp), made
// from the rows and from the command line registered from them.
manpage::Page ManPage(CLI::App &app);
std::string BashCompletion(CLI::App &app);

// The command of `app` at `path` ("machine add-disk"), or null.
CLI::App *CommandAt(CLI::App &app, std::string_view path);

// The registrations of the verbs, by verb group (the folder of each).
// machine/
void AddMachineInit(CLI::App &command, Command *chosen);
void AddMachineAddDisk(CLI::App &command, Command *chosen);
void AddMachineRemoveDisk(CLI::App &command, Command *chosen);
void AddMachineDisks(CLI::App &command, Command *chosen);
void AddMachineSetPartitionNumber(CLI::App &command, Command *chosen);
void AddMachineBoot(CLI::App &command, Command *chosen);
void AddMachineDosdev(CLI::App &command, Command *chosen);
// disks/
void AddScan(CLI::App &command, Command *chosen);
void AddList(CLI::App &command, Command *chosen);
void AddRenumber(CLI::App &command, Command *chosen);
void AddRead(CLI::App &command, Command *chosen);
void AddWrite(CLI::App &command, Command *chosen);
void AddWipe(CLI::App &command, Command *chosen);
void AddWatch(CLI::App &command, Command *chosen);
void AddDiskCreate(CLI::App &command, Command *chosen);
void AddDiskCheck(CLI::App &command, Command *chosen);
// naming/
void AddLinks(CLI::App &command, Command *chosen);
void AddInUse(CLI::App &command, Command *chosen);
void AddSuppress(CLI::App &command, Command *chosen);
void AddName(CLI::App &command, Command *chosen);
void AddUnname(CLI::App &command, Command *chosen);
void AddRegen(CLI::App &command, Command *chosen);
void AddRemoveLinks(CLI::App &command, Command *chosen);
void AddDropLetters(CLI::App &command, Command *chosen);
void AddResolve(CLI::App &command, Command *chosen);
// registry/
void AddRegGet(CLI::App &command, Command *chosen);
void AddRegSet(CLI::App &command, Command *chosen);
void AddRegDelete(CLI::App &command, Command *chosen);
void AddRegList(CLI::App &command, Command *chosen);
// services/
void AddNodeStart(CLI::App &command, Command *chosen);
void AddNodeStop(CLI::App &command, Command *chosen);
void AddNodeStatus(CLI::App &command, Command *chosen);
void AddMgrStart(CLI::App &command, Command *chosen);
void AddMgrStop(CLI::App &command, Command *chosen);
void AddMgrStatus(CLI::App &command, Command *chosen);
// cluster/
void AddClusterInit(CLI::App &command, Command *chosen);
void AddClusterStatus(CLI::App &command, Command *chosen);
void AddClusterUp(CLI::App &command, Command *chosen);
void AddClusterExec(CLI::App &command, Command *chosen);
void AddClusterDown(CLI::App &command, Command *chosen);
void AddNotify(CLI::App &command, Command *chosen);
void AddGuard(CLI::App &command, Command *chosen);
// demo/
void AddDemo(CLI::App &command, Command *chosen);

} // namespace tobj

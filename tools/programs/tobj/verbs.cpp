// The table of tobj's verbs, and the command line made from it: every command
// with its help and its "Example:" footer, and the exit codes under tobj's own.
#include "tobj/verbs.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tobj {
namespace {

constexpr Verb kVerbs[] = {
    {"machine", nullptr, "Set up the node: its root, disks and numbering",
     "tobj machine add-disk --sector-size 512 shared.img"},
    {"machine init", AddMachineInit,
     "Make the node (or keep it) and link tobj into <root>/bin; with --cluster, join it to a "
     "cluster folder",
     "tobj --machine /var/lib/tobj/node1 machine init"},
    {"machine add-disk", AddMachineAddDisk, "Add an image file or block device as a disk",
     "tobj machine add-disk --number 1 /dev/sdb"},
    {"machine remove-disk", AddMachineRemoveDisk, "Remove a disk from the node",
     "tobj machine remove-disk PhysicalDrive1"},
    {"machine disks", AddMachineDisks, "List the disk table", "tobj machine disks -n -o disk,path"},
    {"machine set-partition-number", AddMachineSetPartitionNumber,
     "Give a layout entry of a disk a partition number on this node",
     "tobj machine set-partition-number PhysicalDrive1 8 1001"},
    {"machine boot", AddMachineBoot,
     "Start the node as NT starts: the DOS device table made anew from the disks, the disk "
     "registry and the persistent DOS device definitions",
     "tobj machine boot"},
    {"machine dosdev", AddMachineDosdev, "The DOS device table: every target of every name",
     "tobj machine dosdev --json"},
    {"scan", AddScan, "Scan one disk's layout for eligible raw partitions", "tobj scan PhysicalDrive1 --json"},
    {"list", AddList, "List every disk of the node that holds an eligible raw partition (reads only)",
     "tobj list --json\n"
     "tobj list -P -o device,link"},
    {"renumber", AddRenumber, "Renumber unusable partition numbers and rewrite every qualifying disk's layout",
     "tobj renumber"},
    {"links", AddLinks, "List the DOS device names that point at hard disks, with their hard-disk targets",
     "tobj links -r -o name,target"},
    {"reg", nullptr, "Read and change the node's registry", "tobj reg get 'HKLM\\SOFTWARE\\TARVEX\\OSD' CMDLL"},
    {"reg get", AddRegGet, "Print one value's data", "tobj reg get 'HKLM\\SOFTWARE\\TARVEX\\OSD' CMDLL"},
    {"reg set", AddRegSet, "Set a value (making the key if it is missing)",
     "tobj reg set --type sz 'HKLM\\SOFTWARE\\TARVEX\\OSD' CMDLL /usr/lib/libtobjcm.so"},
    {"reg delete", AddRegDelete, "Delete one value", "tobj reg delete 'HKLM\\SOFTWARE\\TARVEX\\OSD' CMDLL"},
    {"reg list", AddRegList, "List a key's subkeys and values", "tobj reg list 'HKLM\\SYSTEM\\Disk'"},
    {"read", AddRead, "Copy bytes of a DOS device (a link, a drive letter) to standard output",
     "tobj read shared-log --offset 0 --length 4096 > head.bin"},
    {"write", AddWrite, "Copy standard input into a DOS device (a link, a drive letter)",
     "tobj write shared-log --offset 0 < head.bin"},
    {"in-use", AddInUse, "Tell whether a link name is taken (exit 0, and where) or free (exit 1)",
     "tobj in-use shared-log"},
    {"suppress", AddSuppress, "Switch off the drive letters of the eligible partitions in the disk registry",
     "tobj suppress --json"},
    {"name", AddName, "Give a raw partition a link name: stamp it on the disk and define the link",
     "tobj name PhysicalDrive1 0 shared-log\n"
     "tobj name --no-notify PhysicalDrive1 1 scratch"},
    {"unname", AddUnname, "Take a raw partition's link name away: stamp it empty and remove the link",
     "tobj unname '\\Device\\Harddisk1\\Partition2'"},
    {"regen", AddRegen, "Rebuild this node's links from the stamps on its disks, and list them",
     "tobj regen --json"},
    {"node", nullptr, "Start, stop and look at the node agent tobjnode", "tobj node status"},
    {"node start", AddNodeStart, "Start tobjnode in the background; returns once it serves, or says why not",
     "tobj node start"},
    {"node stop", AddNodeStop, "Stop tobjnode by the pid in its pid file", "tobj node stop"},
    {"node status", AddNodeStatus, "Say whether tobjnode runs (exit 3 when not)", "tobj node status"},
    {"mgr", nullptr, "Start, stop and look at the link manager service tobjmgr", "tobj mgr status --json"},
    {"mgr start", AddMgrStart, "Start tobjmgr in the background; returns once it serves, or says why not",
     "tobj mgr start --instances 32"},
    {"mgr stop", AddMgrStop, "Stop tobjmgr by the pid in its pid file", "tobj mgr stop"},
    {"mgr status", AddMgrStatus, "Say whether tobjmgr runs (exit 3 when not)", "tobj mgr status --json"},
    {"cluster", nullptr, "The cluster folder that the nodes share, and clusters of nodes on this host",
     "tobj cluster status --json"},
    {"cluster init", AddClusterInit,
     "Make a cluster folder: a new key, an empty hosts file and node list, the settings",
     "tobj cluster init /srv/cluster1"},
    {"cluster status", AddClusterStatus,
     "What the cluster manager reports on this node: the local node and the members",
     "tobj cluster status --json"},
    {"cluster up", AddClusterUp,
     "Set up a cluster of namespaced nodes on this host (root): Corosync, tobjnode and tobjmgr on "
     "each, two shared disks; it keeps running after tobj exits. With --loopback (no root needed) "
     "the nodes are on 127.0.1.x with the static node list",
     "tobj cluster up --nodes 3 --dir /tmp/c3\n"
     "tobj cluster exec --dir /tmp/c3 2 -- list\n"
     "tobj cluster down --dir /tmp/c3"},
    {"cluster exec", AddClusterExec,
     "Run tobj ARGS... on node NODE of a cluster made by 'up', in its namespace; its exit code is "
     "this one's",
     "tobj cluster exec --dir /tmp/c3 1 -- list --json"},
    {"cluster down", AddClusterDown,
     "End the processes of a cluster made by 'up' and remove its namespaces, links, route and "
     "files: what its record names, nothing else",
     "tobj cluster down --dir /tmp/c3"},
    {"remove-links", AddRemoveLinks,
     "Remove every DOS device name and persistent definition of the registry that points at an "
     "eligible partition of a disk",
     "tobj remove-links PhysicalDrive1"},
    {"drop-letters", AddDropLetters, "Remove the drive letters a: to z: of every eligible partition of a disk",
     "tobj drop-letters PhysicalDrive1"},
    {"wipe", AddWipe, "Destroy a disk's partition table and link stamps (asks first unless --yes)",
     "tobj wipe PhysicalDrive1 --yes"},
    {"guard", AddGuard,
     "Run PROGRAM ARGS... while this node holds the disk guard that tobj's writing commands and the "
     "link manager hold (cluster-wide with Corosync, else a flock of each disk); its exit code is "
     "this one's. PROGRAM must not run tobj's writing commands, which would wait for the guard it "
     "holds",
     "tobj guard -- sfdisk --no-reread /dev/sdb < layout.sfdisk"},
    {"watch", AddWatch,
     "Follow the node's disks: a line for each renamed link and each change of the disks or partitions",
     "tobj watch"},
    {"notify", AddNotify,
     "Tell the link manager of every reachable cluster node to regenerate its links (one pass of "
     "the library), and say what each node did",
     "tobj notify --json"},
    {"demo", AddDemo,
     "Show the package at work on a cluster of this host for a few seconds: shared disks, names "
     "given on one node and reached on all, a node that catches up; then tear it all down",
     "tobj demo\n"
     "tobj demo --nodes 5 --dir /tmp/demo5 --keep"},
    {"disk", nullptr, "Make and check disks offline (images or block devices), without a node",
     "tobj disk check shared.img"},
    {"disk create", AddDiskCreate,
     "Write a disk image (or lay out a block device) as the cluster needs it: one extended "
     "partition, a chain of raw logical drives, each 1 MiB aligned behind its EBR",
     "tobj disk create shared.img --size 64M --logical 3:8M --logical 1:16M:7\n"
     "tobj disk create --device /dev/sdb --logical 8:1G"},
    {"disk check", AddDiskCheck,
     "Read a disk offline and say whether it is fit for the cluster, which logical drives are "
     "eligible and why each other one is not (exit 0 fit, 1 not)",
     "tobj disk check shared.img --json\n"
     "tobj disk check /dev/sdb --sector-size 4096"},
    {"resolve", AddResolve,
     "Show what a link names on this node: its device path, the backing file or block device, the "
     "byte offset and length (and the kernel's partition device)",
     "tobj resolve shared-log --json"},
};

constexpr ExitCode kExitCodes[] = {
    {kExitOk, "done"},
    {kExitFailed, "failed, or the answer is no (a name is free, a disk is not fit for the cluster)"},
    {kExitUsage, "the command line is wrong"},
    {3, "node status, mgr status: the service does not run"},
};

std::string FooterOf(std::string_view lines) {
    std::string text = "Example:";
    size_t from = 0;
    while (from <= lines.size()) {
        const size_t end = std::min(lines.find('\n', from), lines.size());
        text += "\n  " + std::string(lines.substr(from, end - from));
        from = end + 1;
    }
    return text;
}

std::string ExitCodesText() {
    std::string text = "Exit codes:";
    for (const ExitCode &e : kExitCodes)
        text += "\n  " + std::to_string(e.code) + "  " + std::string(e.meaning);
    return text;
}

// The path without its last word ("machine" of "machine add-disk"), and the word.
std::string_view ParentOf(std::string_view path) {
    const size_t space = path.rfind(' ');
    return space == std::string_view::npos ? std::string_view() : path.substr(0, space);
}
std::string_view NameOf(std::string_view path) {
    const size_t space = path.rfind(' ');
    return space == std::string_view::npos ? path : path.substr(space + 1);
}

} // namespace

std::span<const Verb> Verbs() { return kVerbs; }
std::span<const ExitCode> ExitCodes() { return kExitCodes; }

CLI::App *CommandAt(CLI::App &app, std::string_view path) {
    CLI::App *command = &app;
    size_t from = 0;
    while (command != nullptr && from < path.size()) {
        const size_t end = std::min(path.find(' ', from), path.size());
        const std::string word(path.substr(from, end - from));
        CLI::App *next = nullptr;
        for (CLI::App *sub : command->get_subcommands([](const CLI::App *) { return true; }))
            if (sub->get_name() == word)
                next = sub;
        command = next;
        from = end + 1;
    }
    return command;
}

void AddVerbs(CLI::App &app, Command *chosen) {
    app.footer(FooterOf(kToolExample) + "\n\n" + ExitCodesText());
    for (const Verb &verb : kVerbs) {
        CLI::App *parent = CommandAt(app, ParentOf(verb.path));
        if (parent == nullptr)
            throw std::logic_error("tobj's verb " + std::string(verb.path) + " comes before its group");
        CLI::App *command = parent->add_subcommand(std::string(NameOf(verb.path)), std::string(verb.help));
        if (verb.add != nullptr)
            verb.add(*command, chosen);
        else
            command->require_subcommand(1);
        command->footer(FooterOf(verb.examples));
    }
}

bool PrintIfAsked(CLI::App &app, int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (manpage::AsksForPage(argc, argv))
        std::fputs(manpage::Roff(ManPage(app)).c_str(), stdout);
    else if (args == std::vector<std::string>{"--print-completion", "bash"})
        std::fputs(BashCompletion(app).c_str(), stdout);
    else
        return false;
    return true;
}

} // namespace tobj

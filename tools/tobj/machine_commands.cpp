// tobj machine ...: setting up a node (what an operator does to a Windows
// machine by hand: adding disks, numbering partitions).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "block_device.h"
#include "cluster/cluster_dir.h"
#include "cluster/node_registry.h"
#include "disk_size.h"
#include "layout.h"
#include "log_tail.h"
#include "output.h"
#include "tobj.h"
#include "tobjplat/node/machine.h"

namespace tobj {

// Runs for a plain init and as a step of JoinCluster, which hands on this exit code when it isn't
// kExitOk. The length check stands before MachineInit so that a root that is too long is refused
// before a node is made there. A failure further down, in finding or linking the program, doesn't
// undo what MachineInit did.
int MakeNode() {
    const std::string root = tobjplat::MachineRoot();
    // Beyond this length a program's path under <root>/bin no longer fits
    // MAX_PATH, and the library could form no log path for it.
    if (root.size() > tobjplat::MaxRootLength()) {
        Complain("cannot make the node at " + root + ": the root has " +
                 std::to_string(root.size()) + " characters; at most " +
                 std::to_string(tobjplat::MaxRootLength()) +
                 " leave room for the program links in <root>/bin within MAX_PATH (" +
                 std::to_string(MAX_PATH) + ")");
        return kExitFailed;
    }
    if (const DWORD error = tobjplat::MachineInit(); error != ERROR_SUCCESS) {
        Complain("cannot make the node at " + root + " (" + ErrorText(error) + ")");
        return kExitFailed;
    }
    // The node names its programs by their links in bin/, so each keeps its log there.
    std::error_code ec;
    // The kernel resolves this link to the program's real file, so the node's link points at that
    // file even when tobj was started through another link.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        Complain("cannot find the running program: " + ec.message());
        return kExitFailed;
    }
    if (const DWORD error = tobjplat::MachineLinkProgram("tobj", self.string());
        error != ERROR_SUCCESS) {
        Complain("cannot link tobj into the node (" + ErrorText(error) + ")");
        return kExitFailed;
    }
    std::printf("machine root: %s\n", root.c_str());
    std::printf("log of tobj: %s\n", LogPath().c_str());
    return kExitOk;
}

namespace {

// A CLI11 validator returns an empty string to accept the value and an error text to refuse it.
// The refusal comes while the command line is parsed, before a command runs.
CLI::Validator NodeNameCheck() {
    return CLI::Validator(
        [](std::string &name) {
            return tobjcluster::ValidNodeName(name)
                       ? std::string()
                       : "not a node name: " + name + " (1 to " +
                             std::to_string(tobjcluster::kMaxNodeNameLength) +
                             " letters, digits or '-')";
        },
        "NAME", "node name");
}

CLI::Validator NodeAddressCheck() {
    return CLI::Validator(
        [](std::string &address) {
            return tobjcluster::ValidNodeAddress(address)
                       ? std::string()
                       : "not a node address: " + address +
                             " (a unicast IPv4 address, dotted decimal a.b.c.d)";
        },
        "A.B.C.D", "address");
}

// Filled by the parser and read by AddDisk once the command runs. A number of -1 means that none
// was given: the option's check concerns values from the command line, not this default.
struct AddDiskOptions {
    int number = -1;
    uint32_t sector_size = 0; // 0: a block device's own, 512 for a file
    std::string path;
};

int AddDisk(const AddDiskOptions &o) {
    // The library opens every disk for writing, and a node writes stamps and
    // tables to its disks: a device the kernel keeps read-only is no disk of it.
    DeviceFacts facts;
    // The facts count only when ReadDeviceFacts returns an empty result. Otherwise, and for a path
    // that isn't a block device, this test is passed over and MachineAddDisk decides.
    if (ReadDeviceFacts(o.path, &facts).empty() && facts.block && facts.read_only) {
        Complain(o.path + " is read-only (the kernel refuses writes to it): a disk of the node "
                          "must be writable");
        return kExitFailed;
    }
    tobjplat::DiskConfig config;
    config.number = o.number;
    config.path = o.path;
    config.sector_size = o.sector_size;
    std::string why;
    // The configuration goes in by address and its number is read from it afterwards, so that a
    // disk added without --number is reported under the number it was given rather than as -1.
    const DWORD error = tobjplat::MachineAddDisk(&config, &why);
    if (error == ERROR_SUCCESS) {
        std::printf("%s\n", DiskName(config.number).c_str());
        return kExitOk;
    }
    // The platform's own reason is preferred; the text made from the error code is used when it
    // gave none.
    Complain(why.empty() ? "cannot add " + o.path + " (" + ErrorText(error) + ")" : why);
    return kExitFailed;
}

int RemoveDisk(int number) {
    const DWORD error = tobjplat::MachineRemoveDisk(number);
    if (error == ERROR_SUCCESS) {
        std::printf("removed %s\n", DiskName(number).c_str());
        return kExitOk;
    }
    // An unknown disk number gets a plain message of its own; other errors are shown with their
    // code's text. Both end in kExitFailed.
    Complain(error == ERROR_FILE_NOT_FOUND
                 ? "no disk " + std::to_string(number)
                 : "cannot remove disk " + std::to_string(number) + " (" + ErrorText(error) + ")");
    return kExitFailed;
}

int ListDisks() {
    std::vector<tobjplat::DiskConfig> disks;
    if (const DWORD error = tobjplat::MachineListDisks(&disks); error != ERROR_SUCCESS) {
        Complain("cannot read the disk table (" + ErrorText(error) + ")");
        return kExitFailed;
    }
    // An empty table is a valid state of a node, not a failure, so it exits with kExitOk and
    // prints no header.
    if (disks.empty()) {
        std::printf("no disks\n");
        return kExitOk;
    }
    Table table({"DISK", "SECTOR_SIZE", "TRACKS/CYL", "SECTORS/TRACK", "PATH"});
    for (const tobjplat::DiskConfig &d : disks)
        table.Add({std::to_string(d.number), std::to_string(d.sector_size),
                   std::to_string(d.tracks_per_cylinder), std::to_string(d.sectors_per_track), d.path});
    table.Print();
    return kExitOk;
}

struct NumberOptions {
    std::string disk;
    uint32_t entry = 0;
    uint32_t number = 0;
};

// The disk text has passed DiskArgCheck during parsing, which is why the result of ParseDiskArg is
// used here without a test. The layout is read first, so that an index outside it is refused with
// the number of entries before the node's numbering is touched.
int SetPartitionNumber(const NumberOptions &o) {
    const int disk = ParseDiskArg(o.disk);
    const DriveLayout layout = ReadDriveLayout(disk);
    if (layout.error != ERROR_SUCCESS) {
        Complain("cannot read the layout of " + DiskName(disk) + " (" + ErrorText(layout.error) +
                 ")");
        return kExitFailed;
    }
    // Entries count from 0: in a layout of 4 entries, 3 is the last index accepted and 4 is
    // refused.
    if (o.entry >= layout.entries.size()) {
        Complain("entry " + std::to_string(o.entry) + " is beyond the layout of " + DiskName(disk) +
                 " (" + std::to_string(layout.entries.size()) + " entries)");
        return kExitFailed;
    }
    if (const DWORD error = tobjplat::MachineSetPartitionNumber(disk, o.entry, o.number);
        error != ERROR_SUCCESS) {
        Complain("cannot number entry " + std::to_string(o.entry) + " of " + DiskName(disk) +
                 " (" + ErrorText(error) + ")");
        return kExitFailed;
    }
    std::printf("%s entry %u: partition number %u\n", DiskName(disk).c_str(),
                static_cast<unsigned>(o.entry), static_cast<unsigned>(o.number));
    return kExitOk;
}

} // namespace

// Declares the commands and binds their options. The option structs are held by shared_ptr because
// the parser writes to them and the chosen command reads them after this function has returned;
// the callbacks' copies keep them alive. A callback runs during parsing and merely stores a
// Command in `chosen`; main runs it later, once the machine root is settled. `chosen` must
// therefore outlive the parse.
void AddMachineCommands(CLI::App &app, Command *chosen) {
    CLI::App *machine = app.add_subcommand("machine", "Set up the node: its root, disks and numbering");
    machine->require_subcommand(1);

    auto join = std::make_shared<JoinOptions>();
    // Must be set before the option is declared: capture_default_str below takes the value held at
    // that moment for the help text.
    join->cm_source = tobjcluster::kSourceCorosync;
    CLI::App *init = machine->add_subcommand(
        "init", "Make the node (or keep it) and link tobj into <root>/bin; with --cluster, "
                "join it to a cluster folder");
    // Kept in a variable because the options below name it in needs(): giving one of them without
    // --cluster is a usage error.
    CLI::Option *cluster =
        init->add_option("--cluster", join->cluster, "Cluster folder to join (tobj cluster init)")
            ->type_name("DIR");
    init->add_option("--address", join->address, "The node's IPv4 address")
        ->needs(cluster)
        ->check(NodeAddressCheck());
    init->add_option("--name", join->name, "The node's name (its computer name)")
        ->needs(cluster)
        ->check(NodeNameCheck());
    init->add_option("--cm-source", join->cm_source, "Where the cluster manager learns the members")
        ->needs(cluster)
        ->capture_default_str()
        ->check(CLI::IsMember({tobjcluster::kSourceCorosync, tobjcluster::kSourceStatic}));
    init->add_flag("--hosts-only", join->hosts_only,
                   "Resolve host names through the cluster's hosts file only, never by DNS")
        ->needs(cluster);
    init->callback([chosen, join] {
        // Without a cluster folder, init makes just the node. The `false` in both commands tells
        // main not to demand an existing node, since this command is the one that creates it.
        if (join->cluster.empty()) {
            *chosen = Command{MakeNode, false};
            return;
        }
        // needs() covers one direction only, from --address and --name to --cluster. The other
        // direction is tested here; the exception is a CLI11 ParseError, so main reports it like
        // other usage errors.
        if (join->address.empty() || join->name.empty())
            throw CLI::ValidationError("--cluster", "needs --address and --name");
        *chosen = Command{[join] { return JoinCluster(*join); }, false};
    });

    auto add = std::make_shared<AddDiskOptions>();
    CLI::App *add_disk = machine->add_subcommand("add-disk", "Add an image file or block device as a disk");
    add_disk->add_option("--number", add->number, "Disk number (default: the lowest free one)")
        ->check(NumberCheck(kMaxDiskNumber, "a disk number"));
    // A transform rather than a check, because it may rewrite the text (a size given with K)
    // before it is converted to the uint32_t field.
    add_disk->add_option("--sector-size", add->sector_size,
                         "Bytes per sector, or with K (default: a block device's own, else 512); "
                         "a block device's must be its own")
        ->transform(SizeCheck(UINT32_MAX, "a sector size"));
    add_disk->add_option("path", add->path, "Backing file or block device")->required();
    add_disk->callback([chosen, add] { *chosen = Command{[add] { return AddDisk(*add); }}; });

    auto remove = std::make_shared<std::string>();
    CLI::App *remove_disk = machine->add_subcommand("remove-disk", "Remove a disk from the node");
    remove_disk->add_option("disk", *remove, "Disk number or PhysicalDrive<n>")
        ->required()
        ->check(DiskArgCheck());
    // The text is turned into a number when the command runs; by then DiskArgCheck has accepted
    // it.
    remove_disk->callback(
        [chosen, remove] { *chosen = Command{[remove] { return RemoveDisk(ParseDiskArg(*remove)); }}; });

    machine->add_subcommand("disks", "List the disk table")->callback([chosen] {
        *chosen = Command{ListDisks};
    });

    auto number = std::make_shared<NumberOptions>();
    CLI::App *set_number = machine->add_subcommand(
        "set-partition-number", "Give a layout entry of a disk a partition number on this node");
    set_number->add_option("disk", number->disk, "PhysicalDrive<n> or the disk number")
        ->required()
        ->check(DiskArgCheck());
    // The upper bound matches the uint32_t field that receives the value. Whether the index exists
    // on this disk can't be known while parsing, so SetPartitionNumber tests that against the
    // layout.
    set_number->add_option("entry", number->entry, "Index of the entry in the drive layout")
        ->required()
        ->check(NumberCheck(UINT32_MAX, "an entry index"));
    set_number->add_option("number", number->number, "Partition number to report for it")
        ->required()
        ->check(NumberCheck(UINT32_MAX, "a partition number"));
    set_number->callback(
        [chosen, number] { *chosen = Command{[number] { return SetPartitionNumber(*number); }}; });
}

} // namespace tobj

// tobj machine add-disk, remove-disk, disks, set-partition-number: the node's
// disk table (what an operator does to a Windows machine by hand: adding disks,
// numbering partitions).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tobj/disk_size.h"
#include "tobj/disks/block_device.h"
#include "tobj/disks/layout.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"
#include "tobjplat/node/machine.h"

namespace tobj {

namespace {

// The defaults stand for "not given": -1 leaves the choice of number to MachineAddDisk, and a
// sector size of 0 is passed on as it is.
struct AddDiskOptions {
    int number = -1;
    uint32_t sector_size = 0; // 0: a block device's own, 512 for a file
    std::string path;
};

// Refuses a read-only block device up front, then leaves the rest of the decision to
// MachineAddDisk.
int AddDisk(const AddDiskOptions &o) {
    // The library opens every disk for writing, and a node writes stamps and
    // tables to its disks: a device the kernel keeps read-only is no disk of it.
    DeviceFacts facts;
    // The facts count only when ReadDeviceFacts returns an empty text. A path whose facts can't be
    // read isn't refused here but goes on to MachineAddDisk, and so does a read-only path that is
    // no block device.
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
    // The config goes in by address because the number may be chosen during the call. The line
    // printed below therefore takes config.number, not o.number, which may still be -1.
    const DWORD error = tobjplat::MachineAddDisk(&config, &why);
    if (error == ERROR_SUCCESS) {
        std::printf("%s\n", DiskName(config.number).c_str());
        return kExitOk;
    }
    // The reason given in words wins; the text built from the error code is used only when there
    // is none.
    Complain(why.empty() ? "cannot add " + o.path + " (" + ErrorText(error) + ")" : why);
    return kExitFailed;
}

int RemoveDisk(int number) {
    const DWORD error = tobjplat::MachineRemoveDisk(number);
    if (error == ERROR_SUCCESS) {
        std::printf("removed %s\n", DiskName(number).c_str());
        return kExitOk;
    }
    // ERROR_FILE_NOT_FOUND is told apart because it means the number names no disk of the table,
    // which needs no error text.
    Complain(error == ERROR_FILE_NOT_FOUND
                 ? "no disk " + std::to_string(number)
                 : "cannot remove disk " + std::to_string(number) + " (" + ErrorText(error) + ")");
    return kExitFailed;
}

const std::vector<std::string> kDiskColumns = {"DISK", "SECTOR_SIZE", "TRACKS_PER_CYL",
                                               "SECTORS_PER_TRACK", "PATH"};

// An empty table is a success in both forms: --json prints an object with an empty "disks" array,
// the text form says "no disks" instead of a bare heading.
int ListDisks(bool json, const TableForm &form) {
    std::vector<tobjplat::DiskConfig> disks;
    if (const DWORD error = tobjplat::MachineListDisks(&disks); error != ERROR_SUCCESS) {
        Complain("cannot read the disk table (" + ErrorText(error) + ")");
        return kExitFailed;
    }
    if (json) {
        Json list = Json::array();
        for (const tobjplat::DiskConfig &d : disks)
            list.push_back(Json{{"disk", DiskName(d.number)},
                                {"disk_number", d.number},
                                {"sector_size", d.sector_size},
                                {"tracks_per_cylinder", d.tracks_per_cylinder},
                                {"sectors_per_track", d.sectors_per_track},
                                {"path", d.path}});
        PrintJson(Json{{"disks", list}});
        return kExitOk;
    }
    if (disks.empty()) {
        Say(form, "no disks");
        return kExitOk;
    }
    Table table(kDiskColumns, form);
    // The DISK column holds the bare number, while the JSON gives both the name and the number.
    // The cells must keep the order of kDiskColumns.
    for (const tobjplat::DiskConfig &d : disks)
        table.Add({std::to_string(d.number), std::to_string(d.sector_size),
                   std::to_string(d.tracks_per_cylinder), std::to_string(d.sectors_per_track), d.path});
    table.Print();
    return kExitOk;
}

// The entry is a position in the drive layout, counted from 0; the number is the value to be
// reported for that entry. The two are independent of each other.
struct NumberOptions {
    std::string disk;
    uint32_t entry = 0;
    uint32_t number = 0;
};

// Reads the layout only to check the entry index, so that an index out of range is answered with
// the count of entries and nothing is changed.
int SetPartitionNumber(const NumberOptions &o) {
    const int disk = ParseDiskArg(o.disk);
    const DriveLayout layout = ReadDriveLayout(disk);
    // The error has to be looked at before the entries: a failed read would otherwise be reported
    // as an entry beyond the layout.
    if (layout.error != ERROR_SUCCESS) {
        Complain("cannot read the layout of " + DiskName(disk) + " (" + ErrorText(layout.error) +
                 ")");
        return kExitFailed;
    }
    // With 4 entries, 0 to 3 pass and 4 is refused.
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

void AddMachineAddDisk(CLI::App &add_disk, Command *chosen) {
    auto add = std::make_shared<AddDiskOptions>();
    // The check runs only on text the user gives, so the default of -1 gets past it and still
    // means that no number was asked for.
    add_disk.add_option("--number", add->number, "Disk number (default: the lowest free one)")
        ->check(NumberCheck(kMaxDiskNumber, "a disk number"));
    // This is a transform where --number has a check, because the text may have to be rewritten: a
    // size given with K must be a plain number before it is converted to uint32_t.
    add_disk.add_option("--sector-size", add->sector_size,
                        "Bytes per sector, or with K (default: a block device's own, else 512); "
                        "a block device's must be its own")
        ->transform(SizeCheck(UINT32_MAX, "a sector size"));
    add_disk.add_option("path", add->path, "Backing file or block device")->required();
    add_disk.callback([chosen, add] { *chosen = Command{[add] { return AddDisk(*add); }}; });
}

void AddMachineRemoveDisk(CLI::App &remove_disk, Command *chosen) {
    auto remove = std::make_shared<std::string>();
    remove_disk.add_option("disk", *remove, "Disk number or PhysicalDrive<n>")
        ->required()
        ->check(DiskArgCheck());
    // The text is parsed only when the command runs. By then DiskArgCheck has accepted it, and
    // RemoveDisk gets a plain number.
    remove_disk.callback(
        [chosen, remove] { *chosen = Command{[remove] { return RemoveDisk(ParseDiskArg(*remove)); }}; });
}

void AddMachineDisks(CLI::App &disks, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    disks.add_flag("--json", *json, "Print one JSON object");
    auto form = AddTableOptions(&disks, kDiskColumns);
    disks.callback([chosen, json, form] {
        *chosen = Command{[json, form] { return ListDisks(*json, *form); }};
    });
}

// The three positionals are filled in the order they are added here, so moving one changes the
// command line. The arguments "1 2 5" mean disk 1, entry 2, partition number 5.
void AddMachineSetPartitionNumber(CLI::App &set_number, Command *chosen) {
    auto number = std::make_shared<NumberOptions>();
    set_number.add_option("disk", number->disk, "PhysicalDrive<n> or the disk number")
        ->required()
        ->check(DiskArgCheck());
    // This check only keeps the value within uint32_t. Whether the disk has such an entry is known
    // once SetPartitionNumber has read the layout.
    set_number.add_option("entry", number->entry, "Index of the entry in the drive layout")
        ->required()
        ->check(NumberCheck(UINT32_MAX, "an entry index"));
    set_number.add_option("number", number->number, "Partition number to report for it")
        ->required()
        ->check(NumberCheck(UINT32_MAX, "a partition number"));
    set_number.callback(
        [chosen, number] { *chosen = Command{[number] { return SetPartitionNumber(*number); }}; });
}

} // namespace tobj

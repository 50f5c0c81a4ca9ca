// tobj scan, tobj list: the library's view of one disk and of every disk of the
// node. Both only read: the disks are scanned one by one as the library scans
// them, and a disk whose numbers need renumbering is marked, not renumbered.
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "disk_scan.h"
#include "json_stream.h"
#include "log_tail.h"
#include "output.h"
#include "tobj.h"
#include "tobjplat/machine.h"

namespace tobj {
namespace {

struct ScanOptions {
    std::string disk;
    bool json = false;
};

int Scan(const ScanOptions &o) {
    const LogTail tail;
    const DiskScan scan(ParseDiskArg(o.disk));
    switch (scan.result()) {
    case DiskScan::Result::Qualifies:
        if (o.json) {
            JsonStream out;
            WriteDiskJson(out, *scan.disk());
            out.Print();
        } else {
            PrintDiskSlots(*scan.disk());
            PrintRenumberNote(*scan.disk());
        }
        return kExitOk;
    case DiskScan::Result::NoEligible:
        tail.Take().Report(scan.name() + " holds no eligible raw partition: " + scan.Why());
        return kExitFailed;
    default:
        tail.Take().Report("scan of " + scan.name() + " failed: " + scan.Why());
        return kExitFailed;
    }
}

// More than the scan of any one disk gives back at once.
constexpr int kKeptHeap = 16 << 20;

// The JSON listing: each disk scanned, written and released before the next,
// so that a node of thousands of disks is listed in the memory of one.
int ListJson() {
    // The heap keeps what one disk's scan gave back for the next, rather than
    // hand it to the system and take it again (page faults) disk after disk.
    mallopt(M_TRIM_THRESHOLD, kKeptHeap);
    std::vector<tobjplat::DiskConfig> table;
    if (const DWORD error = tobjplat::MachineListDisks(&table); error != ERROR_SUCCESS) {
        Complain("cannot read the disk table (" + ErrorText(error) + ")");
        return kExitFailed;
    }
    struct LeftOut {
        std::string disk;
        int number;
        std::string reason;
    };
    std::vector<LeftOut> left_out;
    bool unreadable = false;
    JsonStream out;
    out.BeginObject().Key("disks").BeginArray();
    for (const tobjplat::DiskConfig &d : table) {
        const DiskScan scan(d.number);
        if (scan.disk() != nullptr) {
            WriteDiskJson(out, *scan.disk());
            out.Flush();
            continue;
        }
        left_out.push_back(LeftOut{scan.name(), scan.number(), scan.Why()});
        // JSON holds every reason; the one that fails the listing is said anyway.
        if (scan.result() == DiskScan::Result::CannotOpen) {
            unreadable = true;
            Complain(scan.name() + " left out: " + left_out.back().reason);
        }
    }
    out.EndArray().Key("left_out").BeginArray();
    for (const LeftOut &l : left_out)
        out.BeginObject()
            .Key("disk").Value(l.disk)
            .Key("disk_number").Value(int64_t{l.number})
            .Key("reason").Value(l.reason)
            .EndObject();
    out.EndArray().EndObject().Print();
    // A disk that can't even be opened leaves the listing incomplete.
    return unreadable ? kExitFailed : kExitOk;
}

int List(bool json) {
    if (json)
        return ListJson();
    const LogTail tail;
    const NodeScan node;
    if (node.error() != ERROR_SUCCESS) {
        Complain("cannot read the disk table (" + ErrorText(node.error()) + ")");
        return kExitFailed;
    }
    const std::vector<const DISKINFO *> &disks = node.disks();
    for (const DiskScan &scan : node.scans())
        if (scan.disk() == nullptr)
            Complain(scan.name() + " left out: " + scan.Why());
    if (disks.empty()) {
        std::string text = "no disk holds an eligible raw logical partition";
        if (!tail.path().empty())
            text += " (the log says why: " + tail.path() + ")";
        std::printf("%s\n", text.c_str());
    } else {
        PrintInventory(disks);
        for (const DISKINFO *d : disks)
            PrintRenumberNote(*d);
    }
    // A disk that can't even be opened leaves the listing incomplete.
    return node.unreadable() ? kExitFailed : kExitOk;
}

} // namespace

void AddInventoryCommands(CLI::App &app, Command *chosen) {
    auto scan = std::make_shared<ScanOptions>();
    CLI::App *scan_cmd = app.add_subcommand("scan", "Scan one disk's layout for eligible raw partitions");
    scan_cmd->add_flag("--json", scan->json, "Print one JSON object");
    scan_cmd->add_option("disk", scan->disk, "PhysicalDrive<n> or the disk number")
        ->required()
        ->check(DiskArgCheck());
    scan_cmd->callback([chosen, scan] { *chosen = Command{[scan] { return Scan(*scan); }}; });

    auto json = std::make_shared<bool>(false);
    CLI::App *list_cmd = app.add_subcommand(
        "list", "List every disk of the node that holds an eligible raw partition (reads only)");
    list_cmd->add_flag("--json", *json, "Print one JSON object");
    list_cmd->callback([chosen, json] { *chosen = Command{[json] { return List(*json); }}; });
}

} // namespace tobj

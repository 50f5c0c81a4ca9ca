// tobj scan, tobj list: the library's view of one disk and of every disk of the
// node. Both only read: the disks are scanned one by one as the library scans
// them, and a disk whose numbers need renumbering is marked, not renumbered.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "disk_scan.h"
#include "log_tail.h"
#include "output.h"
#include "tobj.h"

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
            PrintJson(DiskJson(*scan.disk()));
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

int List(bool json) {
    const LogTail tail;
    const NodeScan node;
    if (node.error() != ERROR_SUCCESS) {
        Complain("cannot read the disk table (" + ErrorText(node.error()) + ")");
        return kExitFailed;
    }
    const std::vector<const DISKINFO *> &disks = node.disks();
    Json left_out = Json::array();
    for (const DiskScan &scan : node.scans()) {
        if (scan.disk() != nullptr)
            continue;
        if (json)
            left_out.push_back(Json{{"disk", scan.name()},
                                    {"disk_number", scan.number()},
                                    {"reason", scan.Why()}});
        // JSON holds every reason; the one that fails the listing is said anyway.
        if (!json || scan.result() == DiskScan::Result::CannotOpen)
            Complain(scan.name() + " left out: " + scan.Why());
    }

    if (json) {
        Json list = Json::array();
        for (const DISKINFO *d : disks)
            list.push_back(DiskJson(*d));
        PrintJson(Json{{"disks", list}, {"left_out", left_out}});
    } else if (disks.empty()) {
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

// tobj scan, tobj list: the library's view of one disk and of the node's inventory.
#include <cstdio>
#include <memory>
#include <string>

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
    // The record borrows the name, so it lives until the record is freed.
    const std::string name = DiskName(ParseDiskArg(o.disk));
    const LogTail tail;
    DISKINFO *disk = QueryOpenPhysicalDisk(name.c_str());
    if (!disk) {
        tail.ReportFailure("cannot open " + name);
        return kExitFailed;
    }
    const bool scanned = QueryDiskPartitions(disk) != nullptr;
    if (scanned) {
        if (o.json)
            PrintJson(DiskJson(*disk));
        else
            PrintDiskSlots(*disk);
    }
    DeleteAllDiskInfo(disk);
    if (!scanned) {
        tail.ReportFailure("scan of " + name + " failed");
        return kExitFailed;
    }
    return kExitOk;
}

int List(bool json) {
    const LogTail tail;
    DISKINFO *inventory = GetTarvexObjects();
    if (json) {
        Json disks = Json::array();
        for (const DISKINFO *d = inventory; d; d = d->pNext)
            disks.push_back(DiskJson(*d));
        PrintJson(Json{{"disks", disks}});
    } else if (!inventory) {
        std::string text = "no disk holds an eligible raw logical partition";
        if (!tail.path().empty())
            text += " (the log says why: " + tail.path() + ")";
        std::printf("%s\n", text.c_str());
    } else {
        PrintInventory(inventory);
    }
    if (inventory)
        DeleteAllDiskInfo(inventory);
    return kExitOk;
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
    CLI::App *list_cmd = app.add_subcommand("list", "List the inventory: every disk that qualifies");
    list_cmd->add_flag("--json", *json, "Print one JSON object");
    list_cmd->callback([chosen, json] { *chosen = Command{[json] { return List(*json); }}; });
}

} // namespace tobj

// tobj scan, tobj list: the library's view of one disk and of every disk of the
// node. Both only read: the disks are scanned one by one as the library scans
// them, and a disk whose numbers need renumbering is marked, not renumbered.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "disk_scan.h"
#include "disk_text.h"
#include "json_stream.h"
#include "log_tail.h"
#include "output.h"
#include "slot_lookup.h"
#include "tobj.h"
#include "tobjlib_rules.h"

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

// A stamped name that is the link of no partition, as the library decides it.
struct RefusedLink {
    SlotRef slot;
    std::string why;
    std::vector<SlotRef> holders; // more than one: every partition stamped with it
};

// The stamped names of the chain that the library makes no link of: a name its
// rule refuses, and a name stamped on more partitions (once, at its first).
std::vector<RefusedLink> RefusedLinks(DISKINFO *chain) {
    std::vector<RefusedLink> refused;
    NAMEHOLDERS *table = MakeNameHolders(chain);
    for (DISKINFO *d = chain; d; d = d->pNext)
        for (DWORD k = 0; k < d->nSlots; ++k) {
            const PARTINFO &s = d->pSlots[k];
            if (!s.bValid || s.szLinkName[0] == '\0')
                continue;
            char field[TOBJ_LINK_NAME_SIZE];
            GetStampNameField(d, k, field);
            if (const char *why = LinkNameRefusal(field)) {
                refused.push_back(RefusedLink{SlotRef{d, k}, why, {}});
                continue;
            }
            std::vector<SlotRef> holders;
            ForEachNameHolder(chain, table, s.szLinkName, [&](DISKINFO *disk, DWORD slot) {
                holders.push_back(SlotRef{disk, slot});
            });
            if (holders.size() > 1 && holders[0].disk == d && holders[0].slot == k)
                refused.push_back(RefusedLink{SlotRef{d, k}, LinkRefusal(holders[0], holders), holders});
        }
    FreeNameHolders(table);
    return refused;
}

std::string Shown(const RefusedLink &r) {
    std::string text = "link name " + Printable(LinkNameOf(r.slot.get())) + " of ";
    if (r.holders.empty()) {
        text += SlotPlace(r.slot);
    } else {
        for (size_t i = 0; i < r.holders.size(); ++i)
            text += (i == 0 ? "" : i + 1 == r.holders.size() ? " and " : ", ") + SlotPlace(r.holders[i]);
    }
    return text + " is not linked: " + r.why;
}

void WriteRefusedJson(JsonStream &out, const RefusedLink &r) {
    out.BeginObject().Key("link_name").Value(CodePoints(LinkNameOf(r.slot.get())));
    out.Key("reason").Value(r.why).Key("partitions").BeginArray();
    const std::vector<SlotRef> one{r.slot};
    for (const SlotRef &h : r.holders.empty() ? one : r.holders)
        out.BeginObject()
            .Key("disk").Value(h.disk->pszDiskName)
            .Key("slot").Value(uint64_t{h.slot})
            .Key("device_path").Value(h.get().szDevicePath)
            .EndObject();
    out.EndArray().EndObject();
}

int List(bool json) {
    const LogTail tail;
    const NodeScan node;
    if (node.error() != ERROR_SUCCESS) {
        Complain("cannot read the disk table (" + ErrorText(node.error()) + ")");
        return kExitFailed;
    }
    const std::vector<const DISKINFO *> &disks = node.disks();
    const std::vector<RefusedLink> refused = RefusedLinks(node.chain());
    std::vector<const DiskScan *> left_out;
    for (const DiskScan &scan : node.scans()) {
        if (scan.disk() != nullptr)
            continue;
        left_out.push_back(&scan);
        // JSON holds every reason; the one that fails the listing is said anyway.
        if (!json || scan.result() == DiskScan::Result::CannotOpen)
            Complain(scan.name() + " left out: " + scan.Why());
    }

    if (json) {
        JsonStream out;
        out.BeginObject().Key("disks").BeginArray();
        for (const DISKINFO *d : disks)
            WriteDiskJson(out, *d);
        out.EndArray().Key("left_out").BeginArray();
        for (const DiskScan *scan : left_out)
            out.BeginObject()
                .Key("disk").Value(scan->name())
                .Key("disk_number").Value(int64_t{scan->number()})
                .Key("reason").Value(scan->Why())
                .EndObject();
        out.EndArray();
        // Only when some stamped name is the link of no partition.
        if (!refused.empty()) {
            out.Key("not_linked").BeginArray();
            for (const RefusedLink &r : refused)
                WriteRefusedJson(out, r);
            out.EndArray();
        }
        out.EndObject().Print();
    } else if (disks.empty()) {
        std::string text = "no disk holds an eligible raw logical partition";
        if (!tail.path().empty())
            text += " (the log says why: " + tail.path() + ")";
        std::printf("%s\n", text.c_str());
    } else {
        PrintInventory(disks);
        for (const DISKINFO *d : disks)
            PrintRenumberNote(*d);
        for (const RefusedLink &r : refused)
            std::printf("%s\n", Shown(r).c_str());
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

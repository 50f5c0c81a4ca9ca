// tobj scan, tobj list: the library's view of one disk and of every disk of the
// node. Both only read: the disks are scanned one by one as the library scans
// them, and a disk whose numbers need renumbering is marked, not renumbered.
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tobj/disks/disk_scan.h"
#include "tobj/output/disk_text.h"
#include "tobj/output/json_stream.h"
#include "tobj/output/log_tail.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"
#include "tobjlib_rules.h"
#include "tobjplat/node/machine.h"

namespace tobj {
namespace {

// More than the scan of any one disk gives back at once.
constexpr int kKeptHeap = 16 << 20;

struct ScanOptions {
    std::string disk;
    bool json = false;
    std::shared_ptr<TableForm> form;
};

int Scan(const ScanOptions &o) {
    // The layout request's buffer grows step by step on a disk of thousands of
    // drives: taken from the heap and given back to it, not mapped afresh
    // (and faulted in page by page) at each step.
    mallopt(M_MMAP_THRESHOLD, kKeptHeap);
    mallopt(M_TRIM_THRESHOLD, kKeptHeap);
    const LogTail tail;
    const DiskScan scan(ParseDiskArg(o.disk));
    switch (scan.result()) {
    case DiskScan::Result::Qualifies:
        if (o.json) {
            JsonStream out;
            WriteDiskJson(out, *scan.disk());
            out.Print();
        } else {
            PrintDiskSlots(*scan.disk(), *o.form);
            PrintRenumberNote(*scan.disk(), *o.form);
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

// A stamped name of an eligible slot, as the listing keeps it once the disk's
// scan is released: enough to tell which names the library makes no link of.
struct StampedSlot {
    std::string disk;
    DWORD slot = 0;
    std::string device_path;
    std::string name;
    std::string refused; // why the rule of link names refuses the field; empty when it doesn't
};

void KeepStamped(const DISKINFO &d, std::vector<StampedSlot> *kept) {
    for (DWORD k = 0; k < d.nSlots; ++k) {
        const PARTINFO &s = d.pSlots[k];
        if (!s.bValid || s.szLinkName[0] == '\0')
            continue;
        char field[TOBJ_LINK_NAME_SIZE];
        GetStampNameField(&d, k, field);
        const char *why = LinkNameRefusal(field);
        kept->push_back(StampedSlot{d.pszDiskName, k, s.szDevicePath, std::string(LinkNameOf(s)),
                                    why != nullptr ? why : ""});
    }
}

// A stamped name that is the link of no partition, as the library decides it.
struct RefusedLink {
    std::vector<const StampedSlot *> holders; // one, or every partition stamped with the name
    std::string why;
};

// The stamped names that the library makes no link of: a name its rule
// refuses, and a name stamped on more partitions (once, at its first; letter
// case ignored, as the library compares names). The partitions of each name
// are gathered by its ASCII lower case in one hash table, not name by name.
std::vector<RefusedLink> RefusedLinks(const std::vector<StampedSlot> &stamped) {
    std::unordered_map<std::string, std::vector<const StampedSlot *>> holders;
    std::vector<std::string> keys(stamped.size());
    for (size_t i = 0; i < stamped.size(); ++i) {
        if (!stamped[i].refused.empty())
            continue;
        keys[i] = stamped[i].name;
        for (char &c : keys[i])
            c = TobjAsciiLower(c);
        holders[keys[i]].push_back(&stamped[i]);
    }
    std::vector<RefusedLink> refused;
    for (size_t i = 0; i < stamped.size(); ++i) {
        if (!stamped[i].refused.empty()) {
            refused.push_back(RefusedLink{{&stamped[i]}, stamped[i].refused});
            continue;
        }
        std::vector<const StampedSlot *> &shared = holders[keys[i]];
        if (shared.size() > 1 && shared.front() == &stamped[i]) {
            std::string why = "it is stamped on " + std::to_string(shared.size()) + " partitions";
            refused.push_back(RefusedLink{std::move(shared), std::move(why)});
        }
    }
    return refused;
}

std::string Place(const StampedSlot &s) {
    return s.disk + " slot " + std::to_string(s.slot) + " (" + s.device_path + ")";
}

std::string Shown(const RefusedLink &r) {
    std::string text = "link name " + Printable(r.holders[0]->name) + " of ";
    for (size_t i = 0; i < r.holders.size(); ++i)
        text += (i == 0 ? "" : i + 1 == r.holders.size() ? " and " : ", ") + Place(*r.holders[i]);
    return text + " is not linked: " + r.why;
}

void WriteRefusedJson(JsonStream &out, const RefusedLink &r) {
    out.BeginObject().Key("link_name").Value(CodePoints(r.holders[0]->name));
    out.Key("reason").Value(r.why).Key("partitions").BeginArray();
    for (const StampedSlot *h : r.holders)
        out.BeginObject()
            .Key("disk").Value(h->disk)
            .Key("slot").Value(uint64_t{h->slot})
            .Key("device_path").Value(h->device_path)
            .EndObject();
    out.EndArray().EndObject();
}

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
    std::vector<StampedSlot> stamped;
    bool unreadable = false;
    JsonStream out;
    out.BeginObject().Key("disks").BeginArray();
    for (const tobjplat::DiskConfig &d : table) {
        const DiskScan scan(d.number);
        if (scan.disk() != nullptr) {
            WriteDiskJson(out, *scan.disk());
            KeepStamped(*scan.disk(), &stamped);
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
    out.EndArray();
    // Only when some stamped name is the link of no partition.
    if (const std::vector<RefusedLink> refused = RefusedLinks(stamped); !refused.empty()) {
        out.Key("not_linked").BeginArray();
        for (const RefusedLink &r : refused)
            WriteRefusedJson(out, r);
        out.EndArray();
    }
    out.EndObject().Print();
    // A disk that can't even be opened leaves the listing incomplete.
    return unreadable ? kExitFailed : kExitOk;
}

int List(bool json, const TableForm &form) {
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
        Say(form, text);
    } else {
        PrintInventory(disks, form);
        std::vector<StampedSlot> stamped;
        for (const DISKINFO *d : disks) {
            PrintRenumberNote(*d, form);
            KeepStamped(*d, &stamped);
        }
        for (const RefusedLink &r : RefusedLinks(stamped))
            Say(form, Shown(r));
    }
    // A disk that can't even be opened leaves the listing incomplete.
    return node.unreadable() ? kExitFailed : kExitOk;
}

} // namespace

void AddScan(CLI::App &scan_cmd, Command *chosen) {
    auto scan = std::make_shared<ScanOptions>();
    scan_cmd.add_flag("--json", scan->json, "Print one JSON object");
    scan_cmd.add_option("disk", scan->disk, "PhysicalDrive<n> or the disk number")
        ->required()
        ->check(DiskArgCheck());
    scan->form = AddTableOptions(&scan_cmd, kSlotColumns);
    scan_cmd.callback([chosen, scan] { *chosen = Command{[scan] { return Scan(*scan); }}; });
}

void AddList(CLI::App &list_cmd, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    list_cmd.add_flag("--json", *json, "Print one JSON object");
    auto form = AddTableOptions(&list_cmd, kInventoryColumns);
    list_cmd.callback(
        [chosen, json, form] { *chosen = Command{[json, form] { return List(*json, *form); }}; });
}

} // namespace tobj

// tobj regen: the node's links rebuilt from the stamps by the library, and the
// links that it leaves: each stamped name, the device path it points at, and
// whether the node's DOS device table has it so now.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tobj/cluster/guarded.h"
#include "tobj/disks/disk_scan.h"
#include "tobj/naming/slot_lookup.h"
#include "tobj/output/disk_text.h"
#include "tobj/output/json_stream.h"
#include "tobj/output/log_tail.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

// Enough for the targets of any name of a node; only the first is read.
constexpr DWORD kTargetsSize = 1u << 16;

struct LeftLink {
    std::string name;
    std::string device_path;
    const DISKINFO *disk;
    DWORD slot;
    bool in_effect; // the name's first target is the device path
};

// `targets`: room for the answer, made once for all the links.
bool PointsAt(const std::string &name, const char *path, std::vector<char> &targets) {
    if (QueryDosDeviceA(name.c_str(), targets.data(), kTargetsSize) == 0)
        return false;
    char first[TOBJ_LINK_NAME_SIZE] = {};
    std::snprintf(first, sizeof first, "%s", targets.data());
    return HoldsName(first, path);
}

std::vector<LeftLink> StampedLinks(const DISKINFO *inventory) {
    std::vector<LeftLink> links;
    std::vector<char> targets(kTargetsSize);
    for (const DISKINFO *d = inventory; d; d = d->pNext)
        for (DWORD k = 0; k < d->nSlots; ++k) {
            const PARTINFO &s = d->pSlots[k];
            if (!s.bValid || !s.bLinked)
                continue;
            const std::string name(LinkNameOf(s));
            links.push_back(LeftLink{name, s.szDevicePath, d, k, PointsAt(name, s.szDevicePath, targets)});
        }
    return links;
}

const std::vector<std::string> kColumns = {"NAME", "DEVICE_PATH", "DISK", "SLOT", "IN_EFFECT"};

int Regen(bool json, const TableForm &form) {
    const LogTail tail;
    std::unique_ptr<diskguard::Guard> guard = TakeDiskGuard("regen");
    if (!guard)
        return kExitFailed;
    const Inventory inventory(RegenerateSymbolicLinks());
    // No inventory: no eligible disk, or a build that failed.
    if (const std::string why = inventory ? "" : NoInventoryFailure(); !why.empty()) {
        tail.Take().Report(why + ": no link was regenerated");
        return kExitFailed;
    }
    guard.reset();
    const std::vector<LeftLink> links = StampedLinks(inventory.get());
    size_t missing = 0;
    std::string first_missing;
    for (const LeftLink &l : links)
        if (!l.in_effect && missing++ == 0)
            first_missing = Printable(l.name) + " -> " + l.device_path;

    if (json) {
        JsonStream out;
        out.BeginObject().Key("links").BeginArray();
        for (const LeftLink &l : links)
            out.BeginObject()
                .Key("name").Value(CodePoints(l.name))
                .Key("device_path").Value(l.device_path)
                .Key("disk").Value(l.disk->pszDiskName)
                .Key("disk_number").Value(int64_t{l.disk->nDiskNumber})
                .Key("slot").Value(uint64_t{l.slot})
                .Key("in_effect").Value(l.in_effect)
                .EndObject();
        out.EndArray().EndObject().Print();
    } else if (!inventory) {
        std::string text = "no disk holds an eligible raw logical partition: no link made";
        if (!tail.path().empty())
            text += " (the log says why: " + tail.path() + ")";
        Say(form, text);
    } else if (links.empty()) {
        Say(form, "no eligible partition carries a link name");
    } else {
        Table table(kColumns, form);
        for (const LeftLink &l : links)
            table.Add({l.name, l.device_path, l.disk->pszDiskName, std::to_string(l.slot),
                       l.in_effect ? "yes" : "no"});
        table.Print();
    }
    if (missing == 0)
        return kExitOk;
    tail.Take().Report(std::to_string(missing) + " stamped link name" + (missing == 1 ? " is" : "s are") +
                       " not in effect (first: " + first_missing + ")");
    return kExitFailed;
}

} // namespace

void AddRegen(CLI::App &cmd, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    cmd.add_flag("--json", *json, "Print one JSON object");
    auto form = AddTableOptions(&cmd, kColumns);
    cmd.callback(
        [chosen, json, form] { *chosen = Command{[json, form] { return Regen(*json, *form); }}; });
}

} // namespace tobj

// tobj name, tobj unname: a partition given a link name, or its name taken
// away, as the administration tool does it: a fresh inventory, the name checked
// against every other partition, the request recorded, the disk's requests
// carried out by the library.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tobj/cluster/guarded.h"
#include "tobj/cluster/notify_json.h"
#include "tobj/cluster/notify_pass.h"
#include "tobj/disks/disk_scan.h"
#include "tobj/naming/name_check.h"
#include "tobj/naming/slot_lookup.h"
#include "tobj/output/disk_text.h"
#include "tobj/output/log_tail.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"
#include "tobjlib_rules.h"

namespace tobj {
namespace {

// Why `name` can't be given to a partition, or "" when it can: the library's
// own rule of link names, over the name as the name field would hold it (a
// name of 128 characters or more fills the field with no end).
std::string NameProblem(const std::string &name) {
    char field[TOBJ_LINK_NAME_SIZE] = {};
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
    const char *why = LinkNameRefusal(field);
    return why != nullptr ? why : "";
}

struct NameOptions {
    std::vector<std::string> args; // the partition (one or two), then the name for `name`
    bool unname = false;
    bool notify = false;    // --notify
    bool no_notify = false; // --no-notify; with neither, notify when the node is in a cluster
    bool json = false;
};

// After the stamp: every node's link manager told to regenerate, so that the
// new name holds on every node and not on this one only. (A regeneration makes
// no link for a partition whose stamp is empty and removes none, so `unname`
// has nothing to tell the other nodes.)
// With --json the pass goes into *notified (null when none was asked for).
int NotifyAfter(const NameOptions &o, Json *notified, bool partial = false) {
    const int done = partial ? kExitFailed : kExitOk;
    if (o.unname || o.no_notify || (!o.notify && !InCluster()))
        return done;
    const PassReport report = NotifyNodes(false);
    if (o.json)
        *notified = PassJson(report);
    if (report.made()) {
        if (!o.json)
            std::printf("nodes notified: %s\n", PassSummary(report).c_str());
        ComplainOfUnreached(report);
        return done;
    }
    Complain("named here, but the other nodes were not told: " +
             PassSummary(report) + " (run 'tobj notify' once that is mended)");
    return kExitFailed;
}

// The partition arguments: a device path, or a disk and a slot number.
struct Target {
    std::string path;
    int disk = -1;
    DWORD slot = 0;
    std::string Shown() const {
        return path.empty() ? DiskName(disk) + " slot " + std::to_string(slot) : path;
    }
};

// Reads the partition arguments into *target; "" or why they are wrong.
std::string ParseTarget(const std::vector<std::string> &args, Target *target) {
    if (args.size() == 1) {
        target->path = args[0];
        return "";
    }
    uint64_t slot = 0;
    target->disk = ParseDiskArg(args[0]);
    if (target->disk < 0)
        return "not a disk: " + args[0] + " (give PhysicalDrive<n> or <n>, or a device path)";
    if (!ParseNumber(args[1], TOBJ_MAX_ALIASES, &slot))
        return "not a slot number: " + args[1];
    target->slot = static_cast<DWORD>(slot);
    return "";
}

SlotRef FindTarget(DISKINFO *inventory, const Target &t) {
    return t.path.empty() ? FindSlotOfDisk(inventory, t.disk, t.slot) : FindSlotByPath(inventory, t.path);
}

// The name that the stamp of `slot` carries on the disk now, read afresh as
// the library scans the disk; "" when it carries none or can't be read.
std::string StampOnDisk(const SlotRef &slot) {
    const DiskScan scan(slot.disk->nDiskNumber);
    const DISKINFO *disk = scan.disk();
    if (disk == nullptr || slot.slot >= disk->nSlots || !disk->pSlots[slot.slot].bValid)
        return "";
    return std::string(LinkNameOf(disk->pSlots[slot.slot]));
}

std::string Shown(const char *name) {
    return name[0] == '\0' ? "(none)" : Printable(std::string(name, strnlen(name, TOBJ_LINK_NAME_SIZE)));
}

// {"disk", "disk_number", "slot", "device_path", "old_name", "new_name",
// "link_defined", "notified"}: the names as JSON gives link names (code
// points), "" for none; "notified" is the pass (as notify --json prints it),
// null when none was made for this command.
void PrintNamedJson(const SlotRef &slot, const std::string &before, const std::string &after,
                    bool link_defined, const Json &notified) {
    const PARTINFO &s = slot.get();
    PrintJson(Json{{"disk", slot.disk->pszDiskName},
                   {"disk_number", slot.disk->nDiskNumber},
                   {"slot", slot.slot},
                   {"device_path", s.szDevicePath},
                   {"old_name", CodePoints(before)},
                   {"new_name", CodePoints(after)},
                   {"link_defined", link_defined},
                   {"notified", notified}});
}

int Name(const NameOptions &o) {
    const size_t partition_args = o.args.size() - (o.unname ? 0 : 1);
    if (partition_args < 1 || partition_args > 2) {
        Complain(std::string(o.unname ? "unname takes DEVICE_PATH, or DISK SLOT"
                                      : "name takes DEVICE_PATH NAME, or DISK SLOT NAME") +
                 "; see --help");
        return kExitUsage;
    }
    Target target;
    const std::vector<std::string> where(o.args.begin(), o.args.begin() + static_cast<long>(partition_args));
    if (const std::string why = ParseTarget(where, &target); !why.empty()) {
        Complain(why);
        return kExitUsage;
    }
    const std::string name = o.unname ? "" : o.args.back();
    if (const std::string why = o.unname ? "" : NameProblem(name); !why.empty()) {
        Complain("cannot use " + Printable(name) + " as a link name: " + why);
        return kExitUsage;
    }

    const LogTail tail;
    // Held from the inventory to the check after the stamp, and let go before
    // the nodes are told: their link managers take it to regenerate.
    std::unique_ptr<diskguard::Guard> guard = TakeDiskGuard(o.unname ? "unname" : "name");
    if (!guard)
        return kExitFailed;
    const Inventory inventory(GetTarvexObjects());
    if (!inventory) {
        tail.Take().Report("no disk of this node holds an eligible raw logical partition");
        return kExitFailed;
    }
    const SlotRef slot = FindTarget(inventory.get(), target);
    if (slot.disk == nullptr || !slot.get().bValid) {
        tail.Take().Report(target.Shown() + " is no eligible raw partition of this node ('tobj list' "
                                           "shows them)");
        return kExitFailed;
    }
    PARTINFO &s = slot.get();
    const std::string place = std::string(s.szDevicePath) + " (" + slot.disk->pszDiskName +
                              " slot " + std::to_string(slot.slot) + ")";
    if (!o.unname && IsLinkNameInUse(inventory.get(), name.c_str()) != 0) {
        // Its own current name may be given again (the link is defined anew).
        if (const SlotRef holder = FindNameHolder(inventory.get(), name, &s); holder.disk) {
            const PARTINFO &h = holder.get();
            const bool pending = HoldsName(h.szNewLinkName, name);
            tail.Take().Report("cannot give " + place + " the name " + name + ": it is the " +
                               (pending ? "pending" : "current") + " link name of " +
                               h.szDevicePath + " (" + holder.disk->pszDiskName + " slot " +
                               std::to_string(holder.slot) + ")");
            return kExitFailed;
        }
    }
    if (!UpdateTarvexMap(inventory.get(), name.c_str(), s.szDevicePath, 1)) {
        tail.Take().Report("the library did not record the name for " + place);
        return kExitFailed;
    }
    s.bMark = o.unname ? 1 : 0;
    const std::string before_bytes(LinkNameOf(s));
    const std::string before = Shown(s.szLinkName);
    const OldStamp old = o.unname ? OldStamp{} : ReadOldStamp(*slot.disk, s);
    if (!CreateLinksFromGUI(slot.disk)) {
        const DWORD error = GetLastError();
        const LogExcerpt excerpt = tail.Take(); // before the stamp is read again
        // The stamp may be on the disk with only this node's link missing: the
        // other nodes then make the link from it, and are told so.
        if (!o.unname && StampOnDisk(slot) == name) {
            if (const std::string why = UndoIfNamedTwice(*slot.disk, s, name, old); !why.empty()) {
                Complain("cannot give " + place + " the name " + name + ": " + why);
                return kExitFailed;
            }
            excerpt.Report(place + ": stamp written, link not defined on this node (" +
                           (error != ERROR_SUCCESS ? ErrorText(error) : "the log says why") +
                           "); 'tobj regen' defines it once that is mended");
            guard.reset();
            Json notified;
            const int code = NotifyAfter(o, &notified, true);
            // The stamp carries the name: the other nodes link it.
            if (o.json)
                PrintNamedJson(slot, before_bytes, name, false, notified);
            return code;
        }
        excerpt.Report("the library could not " + std::string(o.unname ? "unname " : "name ") +
                       place + " (the stamp or the link failed)");
        return kExitFailed;
    }
    if (const std::string why = o.unname ? "" : UndoIfNamedTwice(*slot.disk, s, name, old); !why.empty()) {
        Complain("cannot give " + place + " the name " + name + ": " + why);
        return kExitFailed;
    }
    guard.reset();
    if (!o.json)
        std::printf("%s: link name %s -> %s\n", place.c_str(), before.c_str(), Shown(s.szLinkName).c_str());
    Json notified;
    const int code = NotifyAfter(o, &notified);
    if (o.json)
        PrintNamedJson(slot, before_bytes, std::string(LinkNameOf(s)), true, notified);
    return code;
}

void AddNotifyFlags(CLI::App *cmd, NameOptions *o) {
    CLI::Option *on = cmd->add_flag("--notify", o->notify,
                                    "Notify every cluster node afterwards (the default on a node "
                                    "of a cluster: its registry names the cluster manager, CMDLL)");
    cmd->add_flag("--no-notify", o->no_notify, "Change this node only; tell no other node")->excludes(on);
    cmd->add_flag("--json", o->json, "Print one JSON object");
}

} // namespace

void AddName(CLI::App &name_cmd, Command *chosen) {
    auto name = std::make_shared<NameOptions>();
    name_cmd.add_option("args", name->args,
                        "DEVICE_PATH NAME, or DISK SLOT NAME (DISK: PhysicalDrive<n> or <n>)")
        ->required()
        ->expected(2, 3);
    AddNotifyFlags(&name_cmd, name.get());
    name_cmd.callback([chosen, name] { *chosen = Command{[name] { return Name(*name); }}; });
}

void AddUnname(CLI::App &unname_cmd, Command *chosen) {
    auto unname = std::make_shared<NameOptions>();
    unname->unname = true;
    unname_cmd.add_option("args", unname->args, "DEVICE_PATH, or DISK SLOT")
        ->required()
        ->expected(1, 2);
    unname_cmd.add_flag("--json", unname->json, "Print one JSON object");
    unname_cmd.callback([chosen, unname] { *chosen = Command{[unname] { return Name(*unname); }}; });
}

} // namespace tobj

// tobj in-use: whether a link name is taken on this node's disks, and by which
// partition.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tobj/disks/disk_scan.h"
#include "tobj/naming/slot_lookup.h"
#include "tobj/output/log_tail.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

// Answers whether a link name is taken on the node's disks, as text or as one JSON object.
// AddInUse checks the name's length and stores a command that calls InUse; InUse scans the disks,
// asks the library about the name, then looks up the partition holding it and, if there is one,
// every partition stamped with the name. Those results feed both output forms and the exit code.
struct InUseOptions {
    std::string name;
    bool json = false;
};

// Serves both the top-level fields of the answer and the entries of "holders". The slot must be a
// found one, as r.disk is dereferenced.
Json PlaceJson(const SlotRef &r) {
    return Json{{"disk", r.disk->pszDiskName},
                {"disk_number", r.disk->nDiskNumber},
                {"slot", r.slot},
                {"device_path", r.get().szDevicePath}};
}

// The node's disks are read as `tobj list` reads them: a query writes nothing,
// where an inventory build may renumber.
int InUse(const InUseOptions &o) {
    const LogTail tail;
    const NodeScan node;
    if (node.error() != ERROR_SUCCESS) {
        Complain("cannot read the disk table (" + ErrorText(node.error()) + ")");
        return kExitFailed;
    }
    DISKINFO *inventory = node.chain();
    // Zero means the name is not in use; a negative verdict means it is held as a pending name,
    // any other as a current one. From here on the answer rests on holder.disk, so "in use" is
    // said only when a partition can be named.
    const int verdict = IsLinkNameInUse(inventory, o.name.c_str());
    const SlotRef holder = verdict != 0 ? FindNameHolder(inventory, o.name) : SlotRef{};
    const std::vector<SlotRef> holders = holder.disk ? StampHolders(inventory, o.name) : std::vector<SlotRef>{};
    const std::string refused = holder.disk ? LinkRefusal(holder, holders) : "";
    const char *state = verdict < 0 ? "pending" : "current";
    if (o.json) {
        Json doc{{"name", o.name}, {"in_use", holder.disk != nullptr}};
        if (holder.disk) {
            doc["state"] = state;
            doc.update(PlaceJson(holder));
            // The list appears only when several partitions carry the name; with one, the fields
            // already merged into the object say it all.
            if (holders.size() > 1) {
                Json all = Json::array();
                for (const SlotRef &h : holders)
                    all.push_back(PlaceJson(h));
                doc["holders"] = all;
            }
            if (!refused.empty())
                doc["refused"] = refused;
        }
        // Free names get an object too, with just "name" and "in_use": false.
        PrintJson(doc);
    } else if (holders.size() > 1) {
        // For two holders the line reads "NAME: in use, stamped on 2 partitions and so the link of
        // none: " and then both places, separated by a comma.
        std::string text = o.name + ": in use, stamped on " + std::to_string(holders.size()) +
                           " partitions and so the link of none:";
        for (size_t i = 0; i < holders.size(); ++i)
            text += (i == 0 ? " " : ", ") + SlotPlace(holders[i]);
        std::printf("%s\n", text.c_str());
    } else if (holder.disk) {
        std::printf("%s: in use, the %s link name of %s%s\n", o.name.c_str(), state,
                    SlotPlace(holder).c_str(),
                    refused.empty() ? "" : (", refused as a link: " + refused).c_str());
    } else {
        std::string text = o.name + ": free";
        // A node without disks is told apart from one whose disks gave no inventory; only the
        // second points to the log, and only when there is a log path.
        if (node.scans().empty()) {
            text += " (the node has no disk)";
        } else if (!inventory) {
            text += " (no disk holds an eligible raw logical partition";
            text += tail.path().empty() ? ")" : "; the log says why: " + tail.path() + ")";
        }
        std::printf("%s\n", text.c_str());
        // A disk that could not be read may hold the name.
        for (const DiskScan &scan : node.scans())
            if (scan.result() == DiskScan::Result::CannotOpen)
                Complain(scan.name() + " left out: " + scan.Why());
    }
    // The exit code answers the question for scripts in both output forms: kExitOk when the name
    // is taken, kExitFailed when it is free.
    return holder.disk != nullptr ? kExitOk : kExitFailed;
}

} // namespace

void AddInUse(CLI::App &cmd, Command *chosen) {
    auto o = std::make_shared<InUseOptions>();
    cmd.add_flag("--json", o->json, "Print one JSON object");
    cmd.add_option("name", o->name, "Link name (1 to 127 characters; letter case is ignored)")
        ->required()
        ->check(CLI::Validator(
            [](std::string &name) {
                // The size counts the terminating null, so 127 characters pass and 128 are
                // refused.
                return name.empty() || name.size() >= TOBJ_LINK_NAME_SIZE
                           ? "a link name holds 1 to 127 characters"
                           : std::string();
            },
            "NAME", "link name"));
    cmd.callback([chosen, o] { *chosen = Command{[o] { return InUse(*o); }}; });
}

} // namespace tobj

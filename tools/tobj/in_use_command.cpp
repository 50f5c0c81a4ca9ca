// tobj in-use: whether a link name is taken on this node's disks, and by which
// partition.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "log_tail.h"
#include "output.h"
#include "tobj.h"

namespace tobj {
namespace {

struct InUseOptions {
    std::string name;
    bool json = false;
};

// Lengths are compared first, so a name that is only the start of another does not match: "data1"
// against "data10" stops at 5 != 6. It also keeps the loop's index inside both strings.
bool SameName(const char *field, const std::string &name) {
    const size_t length = std::string(field).size();
    if (length != name.size())
        return false;
    // The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(field[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Points into the inventory chain and owns nothing, so it is usable only until that chain is
// released. A null disk means no holder.
struct Holder {
    const DISKINFO *disk = nullptr;
    DWORD slot = 0;
};

// The slot that decides the library's answer: the first eligible one that has
// the name as its requested name (pending) or, failing that, its current one.
Holder FindHolder(const DISKINFO *inventory, const std::string &name) {
    // Both names of a slot are tested before the next slot, so a current name in slot 0 is found
    // ahead of a requested one in slot 1.
    for (const DISKINFO *d = inventory; d; d = d->pNext)
        for (DWORD k = 0; k < d->nSlots; ++k)
            if (d->pSlots[k].bValid && (SameName(d->pSlots[k].szNewLinkName, name) ||
                                        SameName(d->pSlots[k].szLinkName, name)))
                return Holder{d, k};
    return Holder{};
}

int InUse(const InUseOptions &o) {
    const LogTail tail;
    DISKINFO *inventory = GetTarvexObjects();
    const int verdict = IsLinkNameInUse(inventory, o.name.c_str());
    // A verdict of 0 skips the search and leaves the holder empty, which every branch below reads
    // as free.
    const Holder holder = verdict != 0 ? FindHolder(inventory, o.name) : Holder{};
    // Only a negative verdict means pending. For 0 this says "current", but it is not printed, as
    // there is no holder then.
    const char *state = verdict < 0 ? "pending" : "current";
    if (o.json) {
        Json doc{{"name", o.name}, {"in_use", holder.disk != nullptr}};
        if (holder.disk) {
            const PARTINFO &s = holder.disk->pSlots[holder.slot];
            doc.update(Json{{"state", state},
                            {"disk", holder.disk->pszDiskName},
                            {"disk_number", holder.disk->nDiskNumber},
                            {"slot", holder.slot},
                            {"device_path", s.szDevicePath}});
        }
        PrintJson(doc);
    } else if (holder.disk) {
        std::printf("%s: in use, the %s link name of %s slot %u (%s)\n", o.name.c_str(), state,
                    holder.disk->pszDiskName, static_cast<unsigned>(holder.slot),
                    holder.disk->pSlots[holder.slot].szDevicePath);
    } else {
        std::string text = o.name + ": free";
        if (!inventory) {
            text += " (no disk holds an eligible raw logical partition";
            text += tail.path().empty() ? ")" : "; the log says why: " + tail.path() + ")";
        }
        std::printf("%s\n", text.c_str());
    }
    // Worked out before the release below, which ends the life of the record that holder.disk
    // points to.
    const bool in_use = holder.disk != nullptr;
    if (inventory)
        DeleteAllDiskInfo(inventory);
    return in_use ? kExitOk : kExitFailed;
}

} // namespace

void AddInUseCommand(CLI::App &app, Command *chosen) {
    auto o = std::make_shared<InUseOptions>();
    CLI::App *cmd = app.add_subcommand(
        "in-use", "Tell whether a link name is taken (exit 0, and where) or free (exit 1)");
    cmd->add_flag("--json", o->json, "Print one JSON object");
    cmd->add_option("name", o->name, "Link name (1 to 127 characters; letter case is ignored)")
        ->required()
        ->check(CLI::Validator(
            [](std::string &name) {
                // CLI11 takes a non-empty result as the error message and an empty one as
                // acceptance.
                return name.empty() || name.size() >= TOBJ_LINK_NAME_SIZE
                           ? "a link name holds 1 to 127 characters"
                           : std::string();
            },
            "NAME", "link name"));
    // The lambdas share ownership of the options, which must outlive this function: parsing fills
    // them and the command reads them later.
    cmd->callback([chosen, o] { *chosen = Command{[o] { return InUse(*o); }}; });
}

} // namespace tobj

// tobj links: the node's DOS device names that point at hard-disk partitions.
#include <cstdio>
#include <memory>
#include <string>

#include "output.h"
#include "tobj.h"

namespace tobj {
namespace {

// Names and targets come from the DOS device table, which any program of the
// node may fill: control bytes are shown as \xHH so that they can't break the
// table or move the terminal's cursor.
std::string Printable(const char *text) {
    std::string shown;
    for (const char *p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        } else {
            shown += *p;
        }
    }
    return shown;
}

Json LinkJson(const DOSDEVICE &device) {
    Json targets = Json::array();
    for (DWORD i = 0; i < device.nTargets; ++i)
        targets.push_back(device.apszTargets[i]);
    return Json{{"name", device.pszName}, {"drive_letter", device.bDriveLetter != 0}, {"targets", targets}};
}

// One row per hard-disk target; the name and its kind stand on the first only.
void PrintLinks(const DOSDEVICE *first) {
    // A device without targets gets no row here, though LinkJson still lists it.
    Table table({"NAME", "LETTER", "TARGET"});
    for (const DOSDEVICE *d = first; d; d = d->pNextDevice)
        for (DWORD i = 0; i < d->nTargets; ++i)
            table.Add({i == 0 ? Printable(d->pszName) : "", i == 0 ? (d->bDriveLetter ? "yes" : "no") : "",
                       Printable(d->apszTargets[i])});
    table.Print();
}

// An empty list is a success in both forms: JSON gives an empty "links" array, text a sentence in
// place of the table.
int Links(bool json) {
    DOSDEVICE *list = GetListOfDefinedDevices();
    if (json) {
        Json links = Json::array();
        for (const DOSDEVICE *d = list; d; d = d->pNextDevice)
            links.push_back(LinkJson(*d));
        PrintJson(Json{{"links", links}});
    } else if (!list) {
        std::printf("no DOS device name points at a hard disk\n");
    } else {
        PrintLinks(list);
    }
    // Both printers read the strings through the list's own pointers, so it is released only after
    // the output is done.
    ReleaseListOfDevices(list);
    return kExitOk;
}

} // namespace

// Parsing happens after this function has returned, so the flag lives in a shared_ptr that the
// callback and then the stored command hold. The callback only fills *chosen; the caller runs it
// later.
void AddLinksCommand(CLI::App &app, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    CLI::App *cmd = app.add_subcommand(
        "links", "List the DOS device names that point at hard disks, with their hard-disk targets");
    cmd->add_flag("--json", *json, "Print one JSON object");
    cmd->callback([chosen, json] { *chosen = Command{[json] { return Links(*json); }}; });
}

} // namespace tobj

// tobj links: the node's DOS device names that point at hard-disk partitions.
#include <cstdio>
#include <memory>
#include <string>

#include "tobj/output/disk_text.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

Json LinkJson(const DOSDEVICE &device) {
    Json targets = Json::array();
    for (DWORD i = 0; i < device.nTargets; ++i)
        targets.push_back(CodePoints(device.apszTargets[i]));
    return Json{{"name", CodePoints(device.pszName)},
                {"drive_letter", device.bDriveLetter != 0},
                {"targets", targets}};
}

// One row per hard-disk target; the name and its kind stand on the first only.
void PrintLinks(const DOSDEVICE *first) {
    Table table({"NAME", "LETTER", "TARGET"});
    for (const DOSDEVICE *d = first; d; d = d->pNextDevice)
        for (DWORD i = 0; i < d->nTargets; ++i)
            table.Add({i == 0 ? Printable(d->pszName) : "", i == 0 ? (d->bDriveLetter ? "yes" : "no") : "",
                       Printable(d->apszTargets[i])});
    table.Print();
}

int Links(bool json) {
    // The library gives null both for no such name and for a failure; the
    // error code tells them apart (a buffer that had to grow is no failure).
    SetLastError(ERROR_SUCCESS);
    DOSDEVICE *list = GetListOfDefinedDevices();
    const DWORD error = list ? ERROR_SUCCESS : GetLastError();
    if (error != ERROR_SUCCESS && error != ERROR_INSUFFICIENT_BUFFER) {
        Complain("cannot read the DOS device names of the node (" + ErrorText(error) + ")");
        return kExitFailed;
    }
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
    ReleaseListOfDevices(list);
    return kExitOk;
}

} // namespace

void AddLinks(CLI::App &cmd, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    cmd.add_flag("--json", *json, "Print one JSON object");
    cmd.callback([chosen, json] { *chosen = Command{[json] { return Links(*json); }}; });
}

} // namespace tobj

// tobj links: the node's DOS device names that point at hard-disk partitions.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

const std::vector<std::string> kColumns = {"NAME", "LETTER", "TARGET"};

// One row per hard-disk target; in the aligned form the name and its kind
// stand on the first only, in the scripted forms on every row.
void PrintLinks(const DOSDEVICE *first, const TableForm &form) {
    Table table(kColumns, form);
    for (const DOSDEVICE *d = first; d; d = d->pNextDevice)
        for (DWORD i = 0; i < d->nTargets; ++i) {
            const bool named = i == 0 || form.Scripted();
            table.Add({named ? d->pszName : "", named ? (d->bDriveLetter ? "yes" : "no") : "",
                       d->apszTargets[i]});
        }
    table.Print();
}

int Links(bool json, const TableForm &form) {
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
        Say(form, "no DOS device name points at a hard disk");
    } else {
        PrintLinks(list, form);
    }
    ReleaseListOfDevices(list);
    return kExitOk;
}

} // namespace

void AddLinks(CLI::App &cmd, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    cmd.add_flag("--json", *json, "Print one JSON object");
    auto form = AddTableOptions(&cmd, kColumns);
    cmd.callback(
        [chosen, json, form] { *chosen = Command{[json, form] { return Links(*json, *form); }}; });
}

} // namespace tobj

// tobj renumber: has the library renumber and rewrite the disks' layouts, and
// shows each disk's partition numbers before and after.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "log_tail.h"
#include "output.h"
#include "tobj.h"
#include "tobjplat/machine.h"

namespace tobj {
namespace {

struct DiskNumbers {
    int disk;
    DWORD error_before = ERROR_SUCCESS;
    DWORD error_after = ERROR_SUCCESS;
    std::vector<EntryNumber> before{};
    std::vector<EntryNumber> after{};
};

void ReadNumbers(int disk, DWORD *error, std::vector<EntryNumber> *numbers) {
    const DriveLayout layout = ReadDriveLayout(disk);
    *error = layout.error;
    *numbers = PartitionNumbers(layout);
}

Json NumbersJson(DWORD error, const std::vector<EntryNumber> &numbers) {
    if (error != ERROR_SUCCESS)
        return Json{{"error", error}};
    Json list = Json::array();
    for (const EntryNumber &n : numbers)
        list.push_back(Json{{"entry", n.entry}, {"number", n.number}});
    return list;
}

std::string NumbersText(DWORD error, const std::vector<EntryNumber> &numbers) {
    return error == ERROR_SUCCESS ? FormatNumbers(numbers)
                                  : "(layout unreadable, error " + std::to_string(error) + ")";
}

int Renumber(bool json) {
    std::vector<tobjplat::DiskConfig> table;
    if (const DWORD error = tobjplat::MachineListDisks(&table); error != ERROR_SUCCESS) {
        Complain("cannot read the disk table (error " + std::to_string(error) + ")");
        return kExitFailed;
    }
    std::vector<DiskNumbers> disks;
    for (const tobjplat::DiskConfig &config : table) {
        DiskNumbers d{config.number};
        ReadNumbers(d.disk, &d.error_before, &d.before);
        disks.push_back(d);
    }
    const LogTail tail;
    const int result = ResetPartitionInfo();
    for (DiskNumbers &d : disks)
        ReadNumbers(d.disk, &d.error_after, &d.after);

    if (json) {
        Json list = Json::array();
        for (const DiskNumbers &d : disks)
            list.push_back(Json{{"disk", DiskName(d.disk)},
                                {"disk_number", d.disk},
                                {"renumbered", d.before != d.after},
                                {"before", NumbersJson(d.error_before, d.before)},
                                {"after", NumbersJson(d.error_after, d.after)}});
        PrintJson(Json{{"result", result}, {"disks", list}});
    } else {
        for (const DiskNumbers &d : disks) {
            const bool changed = d.before != d.after;
            std::printf("%s: %s %s%s%s\n", DiskName(d.disk).c_str(), changed ? "renumbered" : "numbers kept",
                        NumbersText(d.error_before, d.before).c_str(), changed ? " -> " : "",
                        changed ? NumbersText(d.error_after, d.after).c_str() : "");
        }
        if (result == 1)
            std::printf("every disk that holds an eligible partition was rewritten\n");
    }
    if (result != 1) {
        tail.ReportFailure("ResetPartitionInfo gave " + std::to_string(result));
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace

void AddRenumberCommand(CLI::App &app, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    CLI::App *cmd = app.add_subcommand(
        "renumber", "Renumber unusable partition numbers and rewrite every qualifying disk's layout");
    cmd->add_flag("--json", *json, "Print one JSON object");
    cmd->callback([chosen, json] { *chosen = Command{[json] { return Renumber(*json); }}; });
}

} // namespace tobj

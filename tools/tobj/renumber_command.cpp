// tobj renumber: has the library renumber and rewrite the disks' layouts, and
// shows for each disk of the node what became of it, with its partition numbers
// before and after, and for a block device whether its kernel was told.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "block_device.h"
#include "disk_scan.h"
#include "guarded.h"
#include "layout.h"
#include "log_tail.h"
#include "output.h"
#include "tobj.h"
#include "tobjplat/node/machine.h"

namespace tobj {
namespace {

// The default comparison covers the error as well as the entries, so a layout that was readable
// before and is not afterwards counts as a difference.
struct Numbers {
    DWORD error = ERROR_SUCCESS;
    std::vector<EntryNumber> entries{};
    bool operator==(const Numbers &) const = default;
};

Numbers ReadNumbers(int disk) {
    const DriveLayout layout = ReadDriveLayout(disk);
    return Numbers{layout.error, PartitionNumbers(layout)};
}

// What became of one disk, from the library's rewrite of it (as the platform
// saw it) and a scan afterwards.
struct Fate {
    std::string status; // "renumbered", "numbers kept", "rewrite failed", ...
    std::string reason; // why, when the disk was not rewritten as asked
};

// The order of the tests matters. A rewrite that was made and failed is reported first with its
// own error; then a disk whose numbers are still unusable; only then does a rewrite that was made
// count as success. Must run after ResetPartitionInfo, since it asks for the last rewrite's
// outcome and scans the disk as it is now.
Fate FateOf(int disk, const Numbers &before, const Numbers &after) {
    const tobjplat::LayoutOutcome rewrite =
        tobjplat::LastLayoutOutcome(disk, tobjplat::LayoutRequest::Rewrite);
    if (rewrite.made && rewrite.error != ERROR_SUCCESS)
        return {"rewrite failed", ErrorText(rewrite.error, rewrite.why)};
    const DiskScan scan(disk);
    // The scan may hold no disk, hence the null test. The reason stays empty when a rewrite was
    // made, because the status already says what is wrong.
    if (scan.disk() != nullptr && scan.disk()->bRenumber)
        return {"numbers still unusable", rewrite.made ? "" : "the library did not rewrite it"};
    if (rewrite.made)
        return {before == after ? "numbers kept" : "renumbered", ""};
    // No rewrite was made and the scan found no unusable numbers. If the scan gave no disk at all,
    // its own explanation is the more useful reason.
    return {"not rewritten",
            scan.disk() != nullptr ? "the library did not rewrite it" : scan.Why()};
}

// Filled in two steps: disk, path and before ahead of the library call, the other members after
// it. The first three are given by position in Renumber, so their order must be kept.
struct DiskReport {
    int disk;
    std::string path;
    Numbers before;
    Numbers after{};
    Fate fate{};
    tobjplat::KernelTelling kernel{}; // of a block device's rewrite
};

// The JSON type tells the cases apart: an object with "error" for an unreadable layout, an array
// for a readable one. Entry 0 with number 1 gives [{"entry": 0, "number": 1}], and a layout
// without entries gives an empty array.
Json NumbersJson(const Numbers &numbers) {
    if (numbers.error != ERROR_SUCCESS)
        return Json{{"error", numbers.error}};
    Json list = Json::array();
    for (const EntryNumber &n : numbers.entries)
        list.push_back(Json{{"entry", n.entry}, {"number", n.number}});
    return list;
}

std::string NumbersText(const Numbers &numbers) {
    return numbers.error == ERROR_SUCCESS ? FormatNumbers(numbers.entries)
                                          : "(layout unreadable, " + ErrorText(numbers.error) + ")";
}

void PrintText(const std::vector<DiskReport> &disks) {
    for (const DiskReport &d : disks) {
        std::string line = DiskName(d.disk) + ": " + d.fate.status;
        if (!d.fate.reason.empty())
            line += " (" + d.fate.reason + ")";
        line += " " + NumbersText(d.before);
        // The arrow appears only when something differs, so unchanged numbers are printed once. A
        // layout that became unreadable also differs, and its error then stands after the arrow.
        if (d.after != d.before)
            line += " -> " + NumbersText(d.after);
        std::printf("%s\n", line.c_str());
        ReportKernelTelling(d.path, d.kernel);
    }
}

Json KernelJson(const tobjplat::KernelTelling &told) {
    // Null means that the disk is not a block device, so there was no kernel to tell. For a block
    // device "told" is true exactly when why_not is empty.
    if (!told.block)
        return nullptr;
    Json names = Json::array();
    for (const tobjplat::KernelPartition &p : told.now.partitions)
        names.push_back(p.name);
    return Json{{"told", told.why_not.empty()}, {"partitions", names}, {"why_not", told.why_not}};
}

void PrintJsonReport(int result, const std::vector<DiskReport> &disks) {
    Json list = Json::array();
    for (const DiskReport &d : disks)
        list.push_back(Json{{"disk", DiskName(d.disk)},
                            {"disk_number", d.disk},
                            {"status", d.fate.status},
                            {"reason", d.fate.reason},
                            {"before", NumbersJson(d.before)},
                            {"after", NumbersJson(d.after)},
                            {"kernel", KernelJson(d.kernel)}});
    PrintJson(Json{{"result", result}, {"disks", list}});
}

int Renumber(bool json) {
    std::vector<tobjplat::DiskConfig> table;
    if (const DWORD error = tobjplat::MachineListDisks(&table); error != ERROR_SUCCESS) {
        Complain("cannot read the disk table (" + ErrorText(error) + ")");
        return kExitFailed;
    }
    // Taken before the first layout is read and held until the last scan is done, so the numbers
    // before, the rewrite and the numbers after all fall under one guard. Without a guard the
    // command ends before it touches a layout.
    std::unique_ptr<diskguard::Guard> guard = TakeDiskGuard("renumber");
    if (!guard)
        return kExitFailed;
    // These numbers must be read before ResetPartitionInfo, which rewrites the layouts; afterwards
    // there would be nothing left to compare with.
    std::vector<DiskReport> disks;
    for (const tobjplat::DiskConfig &config : table)
        disks.push_back(DiskReport{config.number, config.path, ReadNumbers(config.number)});
    // Created just ahead of the call, so that the excerpt taken after it is about this call and
    // not about the reads above.
    const LogTail tail;
    const int result = ResetPartitionInfo();
    // Taken now: the scans below log lines of their own.
    const LogExcerpt excerpt = tail.Take();
    for (DiskReport &d : disks) {
        d.after = ReadNumbers(d.disk);
        d.fate = FateOf(d.disk, d.before, d.after);
        d.kernel = tobjplat::LastLayoutOutcome(d.disk, tobjplat::LayoutRequest::Rewrite).kernel;
    }
    // The disks are no longer read from here on, so the guard is let go before the output, which
    // may block on a slow reader.
    guard.reset();

    if (json) {
        PrintJsonReport(result, disks);
    } else {
        PrintText(disks);
        if (result == 1)
            std::printf("every disk that holds an eligible partition was rewritten\n");
    }
    // Only a result of 1 counts as success. The report for each disk has been printed by now in
    // either form, so a failed run still shows which disks were rewritten; the log excerpt comes
    // on top of it.
    if (result != 1) {
        excerpt.Report("ResetPartitionInfo gave " + std::to_string(result));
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
    // The callback holds a copy of the shared pointer, which keeps the flag alive until the chosen
    // command reads it.
    cmd->callback([chosen, json] { *chosen = Command{[json] { return Renumber(*json); }}; });
}

} // namespace tobj

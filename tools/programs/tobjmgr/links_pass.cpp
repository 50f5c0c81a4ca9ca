// A regeneration of the node's links and its report.
#include "links_pass.h"

#include <ctime>

#include "diskguard/disk_guard.h"
#include "service/run_files.h"
#include "tobjlib.h"

namespace tobjmgr {
namespace {

// The word goes into the state file as last_status. Leaving the switch by break rather than by a
// default gives kNotRegenerated, and a value outside the enumerators, the same last return.
const char *StatusWord(Status status) {
    switch (status) {
    case Status::kRegenerated:
        return "regenerated";
    case Status::kNoEligibleDisk:
        return "no-eligible-disk";
    case Status::kNotRegenerated:
        break;
    }
    return "not-regenerated";
}

// Local time without a zone offset, such as 2031-05-04T09:08:07: 19 characters and the terminator,
// which fit in text.
std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

// Only exactly 1 takes the singular, so 0 gives "0 disks".
std::string Counted(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

PassResult RegenerateNodeLinks() {
    PassResult result;
    // A regeneration renumbers the disks that need it, a write to their tables.
    diskguard::Taken guard = diskguard::Take();
    // Returning here keeps the library from touching a disk without the guard; why carries the
    // reason on to ReportLine.
    if (!guard.guard) {
        result.status = Status::kNotRegenerated;
        result.why = diskguard::KindOfNode() + " could not be taken: " + guard.why;
        return result;
    }
    DISKINFO *inventory = RegenerateSymbolicLinks();
    // The guard covers only the library's call. The counting below reads the inventory in memory,
    // so other takers need not wait for it.
    guard.guard.reset();
    result.status = inventory != nullptr ? Status::kRegenerated : Status::kNoEligibleDisk;
    // A null inventory skips the loop and adds nothing to the counts.
    for (const DISKINFO *disk = inventory; disk != nullptr; disk = disk->pNext) {
        ++result.disks;
        // A slot counts only when it is both valid and linked: a disk with four slots, three valid
        // and two of those linked, adds 1 to disks and 2 to links.
        for (DWORD k = 0; k < disk->nSlots; ++k)
            if (disk->pSlots[k].bValid && disk->pSlots[k].bLinked)
                ++result.links;
    }
    // Both counts are in result by now, so nothing refers to the list any more.
    DeleteAllDiskInfo(inventory);
    return result;
}

std::string ReportLine(const PassReport &report) {
    std::string line = "regeneration " + std::to_string(report.number) + ": ";
    if (report.result.status == Status::kNotRegenerated)
        line += "not made: " + report.result.why;
    else if (report.result.status == Status::kNoEligibleDisk)
        line += "no disk holds an eligible partition";
    else
        line += Counted(report.result.disks, "disk", "disks") + ", " +
                Counted(report.result.links, "stamped partition", "stamped partitions");
    line += "; answered " + Counted(report.answered, "connection", "connections");
    if (report.gone != 0)
        line += " (" + Counted(report.gone, "client", "clients") + " gone before the reply)";
    return line + " in " + std::to_string(report.took.count()) + " ms";
}

void WritePassState(const std::string &root, const PassReport &report,
                    tobjservice::ServiceLog &log) {
    // The first two values are running totals over the service's passes; those named last_
    // describe this pass alone.
    const tobjservice::StateValues values = {
        {"regenerations", std::to_string(report.number)},
        {"connections", std::to_string(report.all_answered)},
        {"last_status", StatusWord(report.result.status)},
        {"last_disks", std::to_string(report.result.disks)},
        {"last_links", std::to_string(report.result.links)},
        {"last_answered", std::to_string(report.answered)},
        {"last_time", Now()},
    };
    std::string why;
    // A state file that can't be written costs a log line and nothing else: the pass stands, and
    // the caller isn't told.
    if (!tobjservice::WriteState(root, kProgram, values, &why))
        log.Line(why);
}

} // namespace tobjmgr

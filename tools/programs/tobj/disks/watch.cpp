// tobj watch: holds a view of the node's disks (an inventory) and asks the
// library each interval whether it still matches them (HasViewChanged). The
// library brings a renamed partition's link up to date in place; anything gone
// or new is a change, after which a new view is taken. Every event is one line,
// flushed at once, so that a script can follow it. Each inventory build may
// renumber a disk, so each check holds the disk guard; a check that cannot have
// it is said and left for the next interval.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tobj/cluster/guarded.h"
#include "tobj/disks/disk_scan.h"
#include "tobj/output/disk_text.h"
#include "tobj/output/log_tail.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

struct WatchOptions {
    double interval = 2.0; // seconds
    uint64_t count = 0;    // checks; 0: until stopped
    bool json = false;
};

// One event: its line of text, or with --json its object on a line of its own
// (JSON Lines: the watch may run until stopped).
void Tell(bool json, const std::string &line, const Json &event) {
    std::printf("%s\n", json ? event.dump(-1, ' ', false, Json::error_handler_t::replace).c_str()
                             : line.c_str());
    std::fflush(stdout);
}

struct ViewCount {
    unsigned disks = 0;
    unsigned partitions = 0; // eligible
};

ViewCount Count(const DISKINFO *view) {
    ViewCount count;
    for (const DISKINFO *d = view; d; d = d->pNext, ++count.disks)
        for (DWORD k = 0; k < d->nSlots; ++k)
            count.partitions += d->pSlots[k].bValid;
    return count;
}

std::string Summary(const ViewCount &c) {
    return std::to_string(c.disks) + " disks, " + std::to_string(c.partitions) + " eligible partitions";
}

// {"event", "disks", "eligible_partitions"}
Json ViewEvent(const char *event, const ViewCount &c) {
    return Json{{"event", event}, {"disks", c.disks}, {"eligible_partitions", c.partitions}};
}

std::string Quoted(std::string_view name) {
    return name.empty() ? "(none)" : "\"" + Printable(name) + "\"";
}

// The link names of the view's eligible slots, in view order.
std::vector<std::string> Names(const DISKINFO *view) {
    std::vector<std::string> names;
    for (const DISKINFO *d = view; d; d = d->pNext)
        for (DWORD k = 0; k < d->nSlots; ++k)
            if (d->pSlots[k].bValid)
                names.emplace_back(LinkNameOf(d->pSlots[k]));
    return names;
}

// Why the library refused the name it found for `device_path`, by its own line
// in the log ("Link name ... for <path> refused: <why>"); "" when it did not.
std::string RefusalOf(const std::vector<std::string> &messages, const std::string &device_path) {
    const std::string mark = " for " + device_path + " refused: ";
    for (const std::string &m : messages) {
        const size_t at = m.find(mark);
        if (m.rfind("Link name ", 0) == 0 && at != std::string::npos) {
            std::string why = m.substr(at + mark.size());
            if (!why.empty() && why.back() == '\n')
                why.pop_back();
            return why;
        }
    }
    return "";
}

// One line for each eligible slot whose name the library brought up to date,
// or found on the disk and refused (its links then stay as they were).
void SayRenames(bool json, const DISKINFO *view, const std::vector<std::string> &before,
                const std::vector<std::string> &messages) {
    size_t i = 0;
    for (const DISKINFO *d = view; d; d = d->pNext)
        for (DWORD k = 0; k < d->nSlots; ++k) {
            const PARTINFO &slot = d->pSlots[k];
            if (!slot.bValid)
                continue;
            const std::string now(LinkNameOf(slot));
            if (now != before[i]) {
                const std::string why = RefusalOf(messages, slot.szDevicePath);
                Json event{{"event", why.empty() ? "renamed" : "refused"},
                           {"disk", d->pszDiskName},
                           {"slot", k},
                           {"device_path", slot.szDevicePath},
                           {"old_name", CodePoints(before[i])},
                           {"new_name", CodePoints(now)}};
                if (!why.empty())
                    event["reason"] = why;
                Tell(json,
                    (why.empty() ? "renamed " : "refused ") + std::string(d->pszDiskName) + " " +
                        slot.szDevicePath + ": " + Quoted(before[i]) + " -> " + Quoted(now) +
                        (why.empty() ? "" : ": " + why),
                    event);
            }
            ++i;
        }
}

// The library's view of the node's disks; false (and said why) when it could
// not be read.
bool ReadView(DISKINFO **view) {
    *view = GetTarvexObjects();
    if (const std::string why = *view ? "" : NoInventoryFailure(); !why.empty()) {
        Complain("cannot watch: " + why);
        return false;
    }
    return true;
}

int Watch(const WatchOptions &o) {
    std::unique_ptr<diskguard::Guard> guard = TakeDiskGuard("watch");
    if (!guard)
        return kExitFailed;
    DISKINFO *view = nullptr;
    if (!ReadView(&view))
        return kExitFailed;
    guard.reset();
    Tell(o.json, "watching: " + Summary(Count(view)), ViewEvent("watching", Count(view)));
    const auto pause = std::chrono::duration<double>(o.interval);
    for (uint64_t check = 1; o.count == 0 || check <= o.count; ++check) {
        std::this_thread::sleep_for(pause);
        guard = TakeDiskGuard("watch", diskguard::kDefaultWait, "this check is left out");
        if (!guard)
            continue;
        const std::vector<std::string> before = Names(view);
        const LogTail tail;
        const int changed = HasViewChanged(view);
        SayRenames(o.json, view, before, tail.Messages());
        if (changed == 1) {
            DeleteAllDiskInfo(view);
            if (!ReadView(&view))
                return kExitFailed;
            Tell(o.json, "changed: the disks no longer match the view; new view: " + Summary(Count(view)),
                ViewEvent("changed", Count(view)));
        }
        guard.reset();
    }
    DeleteAllDiskInfo(view);
    return kExitOk;
}

} // namespace

void AddWatch(CLI::App &cmd, Command *chosen) {
    auto options = std::make_shared<WatchOptions>();
    cmd.add_option("--interval", options->interval, "Seconds between checks (default 2)")
        ->check(CLI::Range(0.01, 86400.0));
    cmd.add_option("--count", options->count, "Checks to make, then end (default 0: until stopped)")
        ->check(NumberCheck(UINT32_MAX, "a count of checks"));
    cmd.add_flag("--json", options->json,
                 "One JSON object a line for each event: {\"event\": \"watching\"|\"changed\", "
                 "\"disks\", \"eligible_partitions\"} or {\"event\": \"renamed\"|\"refused\", "
                 "\"disk\", \"slot\", \"device_path\", \"old_name\", \"new_name\", \"reason\"}");
    cmd.callback([chosen, options] { *chosen = Command{[options] { return Watch(*options); }}; });
}

} // namespace tobj

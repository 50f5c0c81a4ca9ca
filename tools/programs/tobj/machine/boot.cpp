// tobj machine boot, tobj machine dosdev: starting the node as NT starts, and
// the whole DOS device table it then has.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"
#include "tobjplat/node/boot.h"

namespace tobj {
namespace {

// Far above any table; a table that keeps growing can't make the tool grow without end.
constexpr DWORD kMaxListBytes = 64u << 20;

// Gives the word shown in the FROM column and in the JSON "source" field. The switch names each
// case and has no default, so a compiler that warns about unhandled enumerators can point out a
// new source; a value outside the three yields an empty string.
const char *SourceText(tobjplat::BootDefinition::Source source) {
    switch (source) {
    case tobjplat::BootDefinition::Source::Disk:
        return "disk";
    case tobjplat::BootDefinition::Source::DriveLetter:
        return "drive letter";
    case tobjplat::BootDefinition::Source::Registry:
        return "DOS Devices value";
    }
    return "";
}

// The order is a contract with the rows: Boot adds its cells as name, target, source, and
// AddMachineBoot gives the same list to AddTableOptions, so the column options and the printed
// table agree.
const std::vector<std::string> kBootColumns = {"NAME", "TARGET", "FROM"};
const std::vector<std::string> kDosdevColumns = {"NAME", "TARGET"};

// Boots the node first and prints afterwards from the report alone. An unreadable disk registry
// doesn't stop the output: the definitions, the registry state and the notes are still printed,
// and only then does the command fail.
int Boot(bool json, const TableForm &form) {
    tobjplat::BootReport report;
    if (const DWORD error = tobjplat::MachineBoot(&report); error != ERROR_SUCCESS) {
        Complain("the boot failed (error " + std::to_string(error) + "); nothing changed");
        return kExitFailed;
    }
    // The error is tested before the written flag, so a report with an error reads "unreadable"
    // whatever the flag says.
    const std::string registry = report.disk_registry_error != ERROR_SUCCESS ? "unreadable"
                                 : report.disk_registry_written             ? "written"
                                                                            : "kept";
    if (json) {
        Json defined = Json::array();
        for (const tobjplat::BootDefinition &d : report.defined)
            defined.push_back(
                Json{{"name", d.name}, {"target", d.target}, {"source", SourceText(d.source)}});
        PrintJson(Json{{"defined", defined}, {"disk_registry", registry}, {"notes", report.notes}});
    } else {
        Table table(kBootColumns, form);
        for (const tobjplat::BootDefinition &d : report.defined)
            table.Add({d.name, d.target, SourceText(d.source)});
        // With no definitions the heading is left out as well; the registry line and the notes
        // still follow.
        if (!report.defined.empty())
            table.Print();
        Say(form, "disk registry (HKLM\\SYSTEM\\Disk Information): " + registry);
        for (const std::string &note : report.notes)
            Say(form, "note: " + note);
    }
    // Placed after both forms of output, so with --json a whole object is printed even though the
    // exit code is kExitFailed. Callers need to look at both.
    if (report.disk_registry_error != ERROR_SUCCESS) {
        Complain("the disk registry value cannot be read, so no drive letter is switched off or "
                 "kept; repair or delete HKLM\\SYSTEM\\Disk Information and boot again");
        return kExitFailed;
    }
    return kExitOk;
}

// A name list of QueryDosDeviceA (null `name`: every name), read with a buffer
// that grows until it fits. False with *error when the query fails otherwise.
bool QueryList(const char *name, std::vector<std::string> *items, DWORD *error) {
    // Doubling from 4096 bytes reaches kMaxListBytes exactly after 14 steps (4096 * 16384 = 64
    // MiB). That size is still tried once before the query is given up.
    std::vector<char> buffer(4096);
    while (true) {
        const DWORD n = QueryDosDeviceA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            *error = GetLastError();
            // Only a buffer that is too small is worth another try. Any other error, or a buffer
            // already at the limit, goes back to the caller in *error, with *items untouched.
            if (*error != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kMaxListBytes)
                return false;
            buffer.resize(buffer.size() * 2);
            continue;
        }
        items->clear();
        // The reply is a run of NUL-ended strings closed by one more NUL. For "C:", "D:" it is 7
        // characters: p stands at 0, then 3, then 6, where the empty string ends the loop. The
        // bound is tested before *p, so nothing past the reply is read.
        for (const char *p = buffer.data(); p < buffer.data() + n && *p; p += std::strlen(p) + 1)
            items->emplace_back(p);
        return true;
    }
}

// One query lists the names, then one query for each name reads its targets. Rows and JSON are
// gathered side by side and printed at the end, so a failure midway prints no partial listing.
int DosDevices(bool json, const TableForm &form) {
    std::vector<std::string> names;
    DWORD error = ERROR_SUCCESS;
    if (!QueryList(nullptr, &names, &error)) {
        Complain("cannot list the DOS device names (error " + std::to_string(error) + ")");
        return kExitFailed;
    }
    Json list = Json::array();
    Table table(kDosdevColumns, form);
    for (const std::string &name : names) {
        std::vector<std::string> targets;
        if (!QueryList(name.c_str(), &targets, &error)) {
            // Removed by another process since the names were listed.
            if (error == ERROR_FILE_NOT_FOUND)
                continue;
            Complain("cannot read the targets of " + name + " (error " + std::to_string(error) +
                     ")");
            return kExitFailed;
        }
        // A name with several targets is one JSON object holding an array, but one table row for
        // each target.
        list.push_back(Json{{"name", name}, {"targets", targets}});
        for (const std::string &target : targets)
            table.Add({name, target});
    }
    if (json)
        PrintJson(Json{{"devices", list}});
    else if (names.empty())
        Say(form, "no DOS device names");
    else
        table.Print();
    return kExitOk;
}

} // namespace

// The flag is bound by reference and the command runs after this function has returned, so the
// value lives in a shared_ptr that the lambdas keep alive. The callback runs nothing itself; it
// only stores the work in *chosen.
void AddMachineBoot(CLI::App &boot, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    boot.add_flag("--json", *json, "Print one JSON object");
    auto form = AddTableOptions(&boot, kBootColumns);
    boot.callback([chosen, json, form] { *chosen = Command{[json, form] { return Boot(*json, *form); }}; });
}

void AddMachineDosdev(CLI::App &dosdev, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    dosdev.add_flag("--json", *json, "Print one JSON object");
    auto form = AddTableOptions(&dosdev, kDosdevColumns);
    dosdev.callback(
        [chosen, json, form] { *chosen = Command{[json, form] { return DosDevices(*json, *form); }}; });
}

} // namespace tobj

// tobj machine boot, tobj machine dosdev: starting the node as NT starts, and
// the whole DOS device table it then has.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "tobj.h"
#include "tobjplat/node/boot.h"

namespace tobj {
namespace {

// Far above any table; a table that keeps growing can't make the tool grow without end.
constexpr DWORD kMaxListBytes = 64u << 20;

// The switch has no default case, so a compiler can warn when a new source is left out. The empty
// text after it covers a value that matches no case.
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

// A MachineBoot error ends with a complaint and no report. An unreadable disk registry is
// different: the definitions are still reported in full, and only then does the command fail.
int Boot(bool json) {
    tobjplat::BootReport report;
    if (const DWORD error = tobjplat::MachineBoot(&report); error != ERROR_SUCCESS) {
        Complain("the boot failed (error " + std::to_string(error) + "); nothing changed");
        return kExitFailed;
    }
    // The error is tested first, so a report that carries one says "unreadable" whatever
    // disk_registry_written holds. Without an error the flag alone decides between the other two.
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
        Table table({"NAME", "TARGET", "FROM"});
        for (const tobjplat::BootDefinition &d : report.defined)
            table.Add({d.name, d.target, SourceText(d.source)});
        if (!report.defined.empty())
            table.Print();
        std::printf("disk registry (HKLM\\SYSTEM\\Disk Information): %s\n", registry.c_str());
        for (const std::string &note : report.notes)
            std::printf("note: %s\n", note.c_str());
    }
    // This comes after the report because the boot itself went through. The complaint goes to
    // standard error, so the JSON on standard output stays one object.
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
    std::vector<char> buffer(4096);
    while (true) {
        // The result is the count of characters stored, or 0 on failure. On success the strings
        // lie end to end, each closed by a null, with one more null after the last.
        const DWORD n = QueryDosDeviceA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            *error = GetLastError();
            // Only a buffer that is too small is worth another try. Doubling from 4096 bytes
            // reaches 64 MiB after 14 steps; if that is still too small, the caller gets
            // ERROR_INSUFFICIENT_BUFFER.
            if (*error != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kMaxListBytes)
                return false;
            buffer.resize(buffer.size() * 2);
            continue;
        }
        items->clear();
        // For C: and D: the buffer holds seven bytes: p visits offsets 0 and 3, then stops at the
        // empty string at 6.
        for (const char *p = buffer.data(); p < buffer.data() + n && *p; p += std::strlen(p) + 1)
            items->emplace_back(p);
        return true;
    }
}

// The first query lists the names and a further one per name reads its targets. The table can
// change in between, so a name that has gone is skipped while any other error ends the command.
int DosDevices(bool json) {
    std::vector<std::string> names;
    DWORD error = ERROR_SUCCESS;
    if (!QueryList(nullptr, &names, &error)) {
        Complain("cannot list the DOS device names (error " + std::to_string(error) + ")");
        return kExitFailed;
    }
    // JSON and table are filled in the same pass and printed after it, so a failure part way
    // leaves standard output empty.
    Json list = Json::array();
    Table table({"NAME", "TARGET"});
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
        list.push_back(Json{{"name", name}, {"targets", targets}});
        for (const std::string &target : targets)
            table.Add({name, target});
    }
    if (json)
        PrintJson(Json{{"devices", list}});
    else if (names.empty())
        std::printf("no DOS device names\n");
    else
        table.Print();
    return kExitOk;
}

} // namespace

// The callbacks only store a Command to be run later. Each flag lives in a shared_ptr because
// CLI11 writes through the reference while parsing, after this function has returned.
void AddBootCommands(CLI::App &machine, Command *chosen) {
    auto boot_json = std::make_shared<bool>(false);
    CLI::App *boot = machine.add_subcommand(
        "boot", "Start the node as NT starts: the DOS device table made anew from the disks, "
                "the disk registry and the persistent DOS device definitions");
    boot->add_flag("--json", *boot_json, "Print one JSON object");
    boot->callback([chosen, boot_json] { *chosen = Command{[boot_json] { return Boot(*boot_json); }}; });

    auto dosdev_json = std::make_shared<bool>(false);
    CLI::App *dosdev =
        machine.add_subcommand("dosdev", "The DOS device table: every target of every name");
    dosdev->add_flag("--json", *dosdev_json, "Print one JSON object");
    dosdev->callback(
        [chosen, dosdev_json] { *chosen = Command{[dosdev_json] { return DosDevices(*dosdev_json); }}; });
}

} // namespace tobj

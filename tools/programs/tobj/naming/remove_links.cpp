// tobj remove-links, tobj drop-letters: the library takes the names of one
// disk's eligible partitions away (every DOS device name and persistent
// definition, or the drive letters a: to z:); the tool shows what went, and
// fails when something it should have taken is still there.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tobj/disks/disk_scan.h"
#include "tobj/output/disk_text.h"
#include "tobj/output/log_tail.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

constexpr char kDosDevicesKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\DOS Devices";

bool SameText(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "a:" to "z:" in any case: the names a drive-letter sweep removes.
bool IsLetterName(const std::string &name) {
    return name.size() == 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// A name of the DOS device table, or of the DOS Devices key, and its target.
struct Mapping {
    std::string name;
    std::string target;
    auto operator<=>(const Mapping &) const = default;
};

// The device paths of the partitions a removal handles.
using Paths = std::vector<std::string>;

bool AimsAt(const std::string &target, const Paths &paths) {
    return std::any_of(paths.begin(), paths.end(),
                       [&](const std::string &p) { return SameText(target, p); });
}

// The mappings of the DOS device table to `paths`, repeats kept.
std::multiset<Mapping> MappingsTo(const Paths &paths, bool letters_only) {
    std::multiset<Mapping> found;
    DOSDEVICE *list = GetListOfDefinedDevices();
    for (const DOSDEVICE *d = list; d; d = d->pNextDevice)
        for (DWORD i = 0; i < d->nTargets; ++i)
            if (AimsAt(d->apszTargets[i], paths) && (!letters_only || IsLetterName(d->pszName)))
                found.insert({d->pszName, d->apszTargets[i]});
    ReleaseListOfDevices(list);
    return found;
}

// The values of the DOS Devices key whose data is one of `paths`.
std::multiset<Mapping> DefinitionsOf(const Paths &paths) {
    std::multiset<Mapping> found;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDosDevicesKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return found;
    for (DWORD index = 0;; ++index) {
        std::vector<char> name(16384), data(65536);
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(data.size()) - 1;
        if (RegEnumValueA(key, index, name.data(), &name_size, nullptr, nullptr,
                          reinterpret_cast<BYTE *>(data.data()), &data_size) != ERROR_SUCCESS)
            break;
        const std::string target(data.data());
        if (AimsAt(target, paths))
            found.insert({std::string(name.data(), name_size), target});
    }
    RegCloseKey(key);
    return found;
}

std::multiset<Mapping> Minus(const std::multiset<Mapping> &a, const std::multiset<Mapping> &b) {
    std::multiset<Mapping> rest;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(rest, rest.end()));
    return rest;
}

// A name may come from a stamp and hold any byte; a target equals a device path
// the library formed (ASCII letters, digits and backslashes) up to letter case.
void PrintGone(const char *what, const std::multiset<Mapping> &gone) {
    for (const Mapping &m : gone)
        std::printf("%s %s -> %s\n", what, Printable(m.name).c_str(), m.target.c_str());
}

// [{"name", "target"}], the names as JSON gives link names (code points).
Json MappingsJson(const std::multiset<Mapping> &mappings) {
    Json list = Json::array();
    for (const Mapping &m : mappings)
        list.push_back(Json{{"name", CodePoints(m.name)}, {"target", m.target}});
    return list;
}

// The disk as the library scans it, or the reason it can't be worked on
// with what the scan logged.
bool Scan(DiskScan &scan, const LogTail &tail) {
    if (scan.disk() != nullptr)
        return true;
    tail.Take().Report("cannot take names from " + scan.name() + ": " + scan.Why());
    return false;
}

// The partitions of `disk` that the removal handles: every eligible one, or with
// `pending` those whose partition number is in `numbers`, which the tool marks
// as having a pending new name (the library's flag takes exactly those).
// False after a complaint when a number names no eligible partition.
bool Handled(DISKINFO *disk, bool pending, const std::vector<uint32_t> &numbers, Paths *paths) {
    for (const uint32_t number : numbers) {
        bool found = false;
        for (DWORD k = 0; k < disk->nSlots; ++k) {
            PARTINFO &slot = disk->pSlots[k];
            if (slot.bValid && slot.PartitionNumber == number) {
                snprintf(slot.szNewLinkName, sizeof slot.szNewLinkName, "pending");
                found = true;
            }
        }
        if (!found) {
            Complain("partition " + std::to_string(number) + " is no eligible partition of " +
                     disk->pszDiskName);
            return false;
        }
    }
    for (DWORD k = 0; k < disk->nSlots; ++k) {
        const PARTINFO &slot = disk->pSlots[k];
        if (slot.bValid && (!pending || slot.szNewLinkName[0] != '\0'))
            paths->push_back(slot.szDevicePath);
    }
    return true;
}

struct RemoveOptions {
    std::string disk;
    bool pending_only = false;
    std::vector<uint32_t> partitions;
    bool json = false;
};

int RemoveLinks(const RemoveOptions &o) {
    const LogTail scanned;
    DiskScan scan(ParseDiskArg(o.disk));
    if (!Scan(scan, scanned))
        return kExitFailed;
    Paths paths;
    if (!Handled(scan.disk(), o.pending_only, o.partitions, &paths))
        return kExitUsage;
    const std::multiset<Mapping> links = MappingsTo(paths, false);
    const std::multiset<Mapping> values = DefinitionsOf(paths);
    const LogTail tail;
    DeleteAllDosDevices(scan.disk(), o.pending_only ? 1 : 0);
    const std::multiset<Mapping> links_left = MappingsTo(paths, false);
    const std::multiset<Mapping> values_left = DefinitionsOf(paths);

    // {"disk", "removed", "deleted_values", "left", "values_left"}: each a
    // list of {"name", "target"}.
    if (o.json) {
        PrintJson(Json{{"disk", scan.name()},
                       {"removed", MappingsJson(Minus(links, links_left))},
                       {"deleted_values", MappingsJson(Minus(values, values_left))},
                       {"left", MappingsJson(links_left)},
                       {"values_left", MappingsJson(values_left)}});
    } else {
        PrintGone("removed", Minus(links, links_left));
        PrintGone("deleted registry value", Minus(values, values_left));
    }
    if (!links_left.empty() || !values_left.empty()) {
        tail.Take().Report(std::to_string(links_left.size() + values_left.size()) +
                           " names still point at the partitions of " + scan.name());
        return kExitFailed;
    }
    if (links.empty() && values.empty() && !o.json)
        std::printf("no name points at the %s partitions of %s\n",
                    o.pending_only ? "given" : "eligible", scan.name().c_str());
    return kExitOk;
}

int DropLetters(const std::string &disk_arg, bool json) {
    const LogTail scanned;
    DiskScan scan(ParseDiskArg(disk_arg));
    if (!Scan(scan, scanned))
        return kExitFailed;
    Paths paths;
    Handled(scan.disk(), false, {}, &paths);
    const std::multiset<Mapping> letters = MappingsTo(paths, true);
    const LogTail tail;
    DeleteAllDriveLettersForPartition(scan.disk());
    const std::multiset<Mapping> left = MappingsTo(paths, true);
    // {"disk", "removed", "left"}: each a list of {"name", "target"}.
    if (json)
        PrintJson(Json{{"disk", scan.name()},
                       {"removed", MappingsJson(Minus(letters, left))},
                       {"left", MappingsJson(left)}});
    else
        PrintGone("removed", Minus(letters, left));
    if (!left.empty()) {
        tail.Take().Report(std::to_string(left.size()) +
                           " drive letters still point at the partitions of " + scan.name());
        return kExitFailed;
    }
    if (letters.empty() && !json)
        std::printf("no drive letter points at the eligible partitions of %s\n",
                    scan.name().c_str());
    return kExitOk;
}

} // namespace

void AddRemoveLinks(CLI::App &links, Command *chosen) {
    auto remove = std::make_shared<RemoveOptions>();
    links.add_option("disk", remove->disk, "PhysicalDrive<n> or <n>")->required()->check(DiskArgCheck());
    CLI::Option *pending = links.add_flag(
        "--pending-only", remove->pending_only,
        "Only the partitions given by --partition, taken as partitions with a pending new name");
    links.add_option("--partition", remove->partitions, "Partition number (with --pending-only)")
        ->check(NumberCheck(UINT32_MAX, "a partition number"))
        ->needs(pending);
    pending->needs(links.get_option("--partition"));
    links.add_flag("--json", remove->json, "Print one JSON object");
    links.callback([chosen, remove] { *chosen = Command{[remove] { return RemoveLinks(*remove); }}; });
}

void AddDropLetters(CLI::App &letters, Command *chosen) {
    auto disk = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    letters.add_option("disk", *disk, "PhysicalDrive<n> or <n>")->required()->check(DiskArgCheck());
    letters.add_flag("--json", *json, "Print one JSON object");
    letters.callback(
        [chosen, disk, json] { *chosen = Command{[disk, json] { return DropLetters(*disk, *json); }}; });
}

} // namespace tobj

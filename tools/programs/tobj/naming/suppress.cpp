// tobj suppress: the library switches off the drive letters of the node's
// eligible partitions in the disk registry; the tool says whether that changed
// the value, or why it failed.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tobj/cluster/guarded.h"
#include "tobj/output/log_tail.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

constexpr char kDiskKey[] = "SYSTEM\\Disk";
constexpr char kInformation[] = "Information";
constexpr char kValueName[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\Disk value Information";

// The disk registry value as it stands, or what is missing: the key or the value.
struct DiskValue {
    std::optional<std::vector<BYTE>> bytes;
    std::string missing; // why there are no bytes
};

DiskValue ReadDiskValue() {
    HKEY key = nullptr;
    if (const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDiskKey, 0, KEY_QUERY_VALUE, &key);
        rc != ERROR_SUCCESS)
        return {std::nullopt, "the key HKEY_LOCAL_MACHINE\\SYSTEM\\Disk can't be opened (error " +
                                  std::to_string(rc) + ")"};
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, kInformation, nullptr, nullptr, nullptr, &size);
    std::vector<BYTE> bytes(size);
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExA(key, kInformation, nullptr, nullptr, bytes.data(), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return {std::nullopt,
                std::string(kValueName) + " can't be read (error " + std::to_string(rc) + ")"};
    bytes.resize(size);
    return {bytes, ""};
}

int Suppress(bool json) {
    const LogTail tail;
    // The inventory's build renumbers a disk that needs it.
    std::unique_ptr<diskguard::Guard> guard = TakeDiskGuard("suppress");
    if (!guard)
        return kExitFailed;
    DISKINFO *inventory = GetTarvexObjects();
    const DiskValue before = ReadDiskValue();
    const int result = DiskKeyUpdate(inventory);
    const DiskValue after = ReadDiskValue();
    if (inventory)
        DeleteAllDiskInfo(inventory);
    guard.reset();

    if (result != 1) {
        std::string why = "DiskKeyUpdate gave " + std::to_string(result);
        if (!inventory)
            why += ": no disk holds an eligible raw logical partition";
        else if (!before.bytes)
            why += ": " + before.missing;
        else
            why += ": " + std::string(kValueName) + " could not be updated";
        tail.Take().Report(why);
        return kExitFailed;
    }
    const bool changed = before.bytes != after.bytes;
    if (json)
        PrintJson(Json{{"result", result}, {"changed", changed}});
    else if (changed)
        std::printf(
            "disk registry rewritten: drive letters switched off for the eligible partitions\n");
    else
        std::printf("disk registry unchanged: no eligible partition had a drive letter assigned\n");
    return kExitOk;
}

} // namespace

void AddSuppress(CLI::App &cmd, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    cmd.add_flag("--json", *json, "Print one JSON object");
    cmd.callback([chosen, json] { *chosen = Command{[json] { return Suppress(*json); }}; });
}

} // namespace tobj

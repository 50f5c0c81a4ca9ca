// Which guard a node takes, from its registry: the cluster-wide one when its
// membership is Corosync's, else the host-local locks of its disks.
#include <windows.h>

#include <cstring>

#include "cluster/node_registry.h"
#include "diskguard/guard_private.h"
#include "tobjplat/node/machine.h"

namespace diskguard {
namespace {

namespace tc = tobjcluster;

enum class Kind { Group, DiskLocks };

// The REG_SZ value `name` of HKLM\`key`: ERROR_SUCCESS with *text, or the code.
LONG ReadText(const char *key, const char *name, std::string *text) {
    HKEY handle = nullptr;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle);
    if (error != ERROR_SUCCESS)
        return error;
    char buffer[1024] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof buffer - 1;
    error = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size);
    RegCloseKey(handle);
    if (error == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    if (error == ERROR_SUCCESS)
        *text = std::string(buffer, strnlen(buffer, size));
    return error;
}

// A node of a cluster (the registry names its cluster manager) whose
// membership comes from Corosync (the manager's source is "corosync", or not
// given, which means the same to it) takes the group; any other node the locks.
bool KindOf(Kind *kind, std::string *why) {
    std::string text;
    LONG error = ReadText(tc::kCmDllKey, tc::kCmDllValue, &text);
    if (error == ERROR_FILE_NOT_FOUND) {
        *kind = Kind::DiskLocks;
        return true;
    }
    std::string source = tc::kSourceCorosync;
    if (error == ERROR_SUCCESS)
        error = ReadText(tc::kClusterManagerKey, tc::kSourceValue, &source);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
        *why = "the node's cluster settings can't be read (error " + std::to_string(error) + ")";
        return false;
    }
    if (error == ERROR_FILE_NOT_FOUND || source == tc::kSourceCorosync) {
        *kind = Kind::Group;
        return true;
    }
    if (source == tc::kSourceStatic) {
        *kind = Kind::DiskLocks;
        return true;
    }
    *why = "the node's cluster manager source \"" + source + "\" is unknown";
    return false;
}

} // namespace

Taken Take(std::chrono::milliseconds limit, const Waiting &waiting) {
    Kind kind = Kind::DiskLocks;
    std::string why;
    if (!KindOf(&kind, &why))
        return Taken{nullptr, why};
    if (kind == Kind::Group)
        return TakeGroupPlace(kGroupName, limit, waiting);
    std::vector<tobjplat::DiskConfig> disks;
    if (const DWORD error = tobjplat::MachineListDisks(&disks); error != ERROR_SUCCESS)
        return Taken{nullptr, "the node's disk table can't be read (error " + std::to_string(error) + ")"};
    std::vector<std::string> paths;
    for (const tobjplat::DiskConfig &d : disks)
        paths.push_back(d.path);
    return TakeDiskLocks(paths, limit, waiting);
}

std::string NotHadWithin(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return "not had within " + std::to_string(limit.count() / 1000) + " s";
    return "not had within " + std::to_string(limit.count()) + " ms";
}

std::string KindOfNode() {
    Kind kind = Kind::DiskLocks;
    std::string why;
    if (!KindOf(&kind, &why))
        return "the disk guard";
    return kind == Kind::Group ? "the cluster-wide disk guard (Corosync)" : "the host-local disk locks";
}

} // namespace diskguard

// tobj machine init --cluster: a node joins a cluster folder. Under the
// folder's lock the node is checked against the others, made, given the key and
// its registry settings, and only then added to the hosts file and node list,
// so a refused node leaves nothing behind and concurrent joins lose no line.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cluster/cluster_dir.h"
#include "cluster/node_registry.h"
#include "tobj.h"
#include "tobjplat/node/hosts.h"
#include "tobjplat/node/machine.h"

#ifndef TOBJ_CM_LIBRARY_PATH
#error "TOBJ_CM_LIBRARY_PATH: the path of the cluster manager library of this build"
#endif
#ifndef TOBJ_CM_INSTALL_DIR
#error "TOBJ_CM_INSTALL_DIR: the folder of the installed cluster manager library, below its prefix"
#endif

namespace tobj {
namespace {

namespace tc = tobjcluster;

// A REG_SZ value of HKEY_LOCAL_MACHINE, without its terminator; false when it is
// not there (or the node is not made yet).
bool ReadString(const char *path, const char *name, std::string *text) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (rc == ERROR_SUCCESS && size > 0)
        rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return false;
    text->assign(reinterpret_cast<const char *>(data.data()), size);
    text->resize(std::strlen(text->c_str()));
    return true;
}

// Sets the value unless it holds these bytes already; the registry's error code.
LONG SetValue(const char *path, const char *name, DWORD type, const std::vector<BYTE> &data) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    DWORD old_type = 0, size = 0;
    std::vector<BYTE> old(data.size() + 1);
    size = static_cast<DWORD>(old.size());
    rc = RegQueryValueExA(key, name, nullptr, &old_type, old.data(), &size);
    const bool same = rc == ERROR_SUCCESS && old_type == type && size == data.size() &&
                      std::memcmp(old.data(), data.data(), data.size()) == 0;
    rc = same ? ERROR_SUCCESS
              : RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return rc;
}

std::vector<BYTE> Text(const std::string &text) {
    std::vector<BYTE> data(text.begin(), text.end());
    data.push_back(0);
    return data;
}

std::vector<BYTE> Dword(DWORD value) {
    std::vector<BYTE> data(4);
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<BYTE>(value >> (8 * i));
    return data;
}

struct Setting {
    const char *key;
    const char *name;
    DWORD type;
    std::vector<BYTE> data;
};

// The cluster manager library installed with this program (<prefix>/bin/tobj,
// <prefix>/<libdir>/tobjlib/libtobjcm.so), or else the one of the build it comes from.
std::string CmLibraryPath() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path installed =
            self.parent_path().parent_path() / TOBJ_CM_INSTALL_DIR / "libtobjcm.so";
        if (std::filesystem::exists(installed, ec))
            return installed.string();
    }
    return TOBJ_CM_LIBRARY_PATH;
}

std::vector<Setting> NodeSettings(const JoinOptions &o, const tc::ClusterFolder &folder) {
    return {
        {tc::kComputerNameKey, tc::kComputerNameValue, REG_SZ, Text(o.name)},
        {tc::kCmDllKey, tc::kCmDllValue, REG_SZ, Text(CmLibraryPath())},
        {tc::kNetworkKey, tc::kAddressValue, REG_SZ, Text(o.address)},
        {tc::kNetworkKey, tc::kClusterDirValue, REG_SZ, Text(folder.dir())},
        {tc::kNetworkKey, tobjplat::kHostsFileValue, REG_SZ, Text(folder.path(tc::kHostsFile))},
        {tc::kNetworkKey, tc::kAgentPortValue, REG_DWORD, Dword(folder.agent_port())},
        {tc::kNetworkKey, tobjplat::kUseSystemResolverValue, REG_DWORD, Dword(o.hosts_only ? 0 : 1)},
        {tc::kClusterManagerKey, tc::kSourceValue, REG_SZ, Text(o.cm_source)},
        {tc::kClusterManagerKey, tc::kNodeListValue, REG_SZ, Text(folder.path(tc::kNodesFile))},
    };
}

// A node that joined a cluster keeps it, its name and its address: joining it
// again differently would leave two nodes behind one root.
bool SameMembership(const JoinOptions &o, const tc::ClusterFolder &folder, std::string *why) {
    std::string dir, name, address;
    if (!ReadString(tc::kNetworkKey, tc::kClusterDirValue, &dir))
        return true;
    if (dir != folder.dir()) {
        *why = "the node belongs to the cluster " + dir;
        return false;
    }
    if (ReadString(tc::kComputerNameKey, tc::kComputerNameValue, &name) &&
        !tobjplat::SameHostName(name, o.name)) {
        *why = "the node is " + name + " of this cluster";
        return false;
    }
    if (ReadString(tc::kNetworkKey, tc::kAddressValue, &address) && address != o.address) {
        *why = "the node has the address " + address;
        return false;
    }
    return true;
}

// <root>/cluster.key, a copy of the cluster's key, readable by its owner only.
bool CopyKey(const tc::ClusterFolder &folder, std::string *why) {
    const std::string path = tobjplat::MachineRoot() + "/" + tc::kKeyFile;
    tc::Key present;
    struct stat st;
    std::string ignored;
    if (tc::ReadKeyFile(path, &present, &ignored) && present == folder.key() &&
        stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600)
        return true;
    const tc::Key &key = folder.key();
    return tc::WriteFileAtomically(
        path, std::string_view(reinterpret_cast<const char *>(key.data()), key.size()), 0600, why);
}

} // namespace

int JoinCluster(const JoinOptions &o) {
    const std::string refused = "cannot join " + o.name + " at " + o.address + " to the cluster " + o.cluster + ": ";
    tc::ClusterFolder folder;
    std::string why;
    unsigned id = 0;
    if (!folder.Open(o.cluster, &why) || !folder.Check(o.name, o.address, &id, &why) ||
        !SameMembership(o, folder, &why)) {
        Complain(refused + why);
        return kExitFailed;
    }
    if (const int code = MakeNode(); code != kExitOk)
        return code;
    if (!CopyKey(folder, &why)) {
        Complain(refused + why);
        return kExitFailed;
    }
    for (const Setting &s : NodeSettings(o, folder))
        if (const LONG rc = SetValue(s.key, s.name, s.type, s.data); rc != ERROR_SUCCESS) {
            Complain(refused + "cannot set " + s.key + "\\" + s.name + " (" +
                     ErrorText(static_cast<DWORD>(rc)) + ")");
            return kExitFailed;
        }
    bool added_host = false, added_node = false;
    if (!folder.Add(o.name, o.address, &added_host, &added_node, &why)) {
        Complain(refused + why);
        return kExitFailed;
    }
    std::printf("node %s: id %u, address %s, %s cluster %s\n", o.name.c_str(), id,
                o.address.c_str(), added_host || added_node ? "joined" : "already in",
                folder.dir().c_str());
    return kExitOk;
}

} // namespace tobj

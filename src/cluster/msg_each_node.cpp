// The notification pass: the node table built, and the link manager of every
// reachable node poked through its pipe, the local node's among them, once
// the local node is known to be reachable.
#include <tobjlib.h>

#include "cluster/node_table.h"
#include "support/log.h"
#include "support/registry_reader.h"

namespace {

// Where each node keeps its computer name, read on the node itself.
constexpr char kComputerNameRoot[] = "HKEY_LOCAL_MACHINE";
constexpr char kComputerNameKey[] = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
constexpr char kComputerNameValue[] = "ComputerName";

} // namespace

int __cdecl MsgEachNode(void) {
    NODEINFO *table = nullptr;
    DWORD count = 0;
    DWORD status = 0;
    if (!GetALLCMNodeList(&table, &count, &status)) {
        LogMessage("Error in GetALLCMNodeList\n");
        return 1;
    }
    if (count == 0) {
        LogMessage("Error GetALLCMNodeList, no value for allsNum\n");
        ReleaseNodeTable(table, count);
        return 1;
    }
    DWORD active = 0;
    bool localActive = false;
    for (DWORD i = 0; i < count; ++i)
        if (table[i].bReachable == 1) {
            ++active;
            localActive = localActive || table[i].bLocal == 1;
        }
    if (active == 0) {
        LogMessage("No active nodes found\n");
        ReleaseNodeTable(table, count);
        return 1;
    }
    if (!localActive) {
        LogMessage("No LocalNode found\n");
        ReleaseNodeTable(table, count);
        return 1;
    }
    LogMessage("Number of nodes = %d, active = %d\n", int(count), int(active));
    // The reader puts a zero behind text only; its last byte, which it fills
    // for no other kind, ends any other value inside the buffer.
    char name[kRegistryValueBufferSize];
    for (DWORD i = 0; i < count; ++i) {
        const NODEINFO &node = table[i];
        if (node.bReachable != 1)
            continue;
        name[kRegistryValueMaxData] = '\0';
        if (ReadRegistryString(kComputerNameRoot, kComputerNameKey, kComputerNameValue, name,
                               node.szMachineName) != kRegOk ||
            name[0] == '\0') {
            LogMessage("Error obtaining computer name from registry on node %s", node.pszNodeName);
            continue;
        }
        NotifyNode(name);
    }
    ReleaseNodeTable(table, count);
    return 0;
}

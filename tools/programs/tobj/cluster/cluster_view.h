// What the cluster manager library of this node reports, asked through the
// library's own binding (FindClusterManager, LoadClusterManager) and the
// ordinals in the order of their call contracts: 1, 2, 3, 4, 7, 9, 8 for each
// member, then 5. Each member's name is looked up with gethostbyname (Windows
// Sockets 1.1), and a member counts as reachable as the node table counts it:
// its name resolves and a connection to its share "c$" succeeds (the tool then
// cancels the connection again).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tobj {

struct ClusterMember {
    DWORD node = 0;
    std::string name;
    std::string address; // the first IPv4 address of the name's lookup, or ""
    std::string no_address; // why there is none (the Windows Sockets error)
    bool reachable = false;
    bool local = false;
};

struct ClusterView {
    bool ok = false;
    std::string why;         // when !ok: what is missing or failed
    std::string library;     // the CMDLL path, once read
    std::string version;     // the library's version text
    DWORD max_nodes = 0;
    bool has_local = false;  // false when only the local node query failed
    DWORD local = 0;
    std::string no_local;    // why has_local is false
    std::vector<ClusterMember> members;
};

// `probe`: each member's share is tried (reachable set); without, nothing
// connects and reachable stays false.
ClusterView AskClusterManager(bool probe = true);

} // namespace tobj

// Where a node of a cluster keeps its settings in its registry (under
// HKEY_LOCAL_MACHINE), as `tobj machine init --cluster` writes them.
#pragma once

#include "tobjplat/node/hosts.h"

namespace tobjcluster {

// REG_SZ ComputerName: the node's name.
inline constexpr const char *kComputerNameKey =
    "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
inline constexpr const char *kComputerNameValue = "ComputerName";

// REG_SZ CMDLL: absolute path of the cluster manager library.
inline constexpr const char *kCmDllKey = "SOFTWARE\\TARVEX\\OSD";
inline constexpr const char *kCmDllValue = "CMDLL";

// The platform's network key (tobjplat/node/hosts.h) with, besides the hosts file:
using tobjplat::kNetworkKey;
inline constexpr const char *kAddressValue = "Address";       // REG_SZ, dotted IPv4
inline constexpr const char *kClusterDirValue = "ClusterDir"; // REG_SZ
inline constexpr const char *kAgentPortValue = "AgentPort";   // REG_DWORD

// The cluster manager's own key.
inline constexpr const char *kClusterManagerKey = "SOFTWARE\\tobjplat\\ClusterManager";
inline constexpr const char *kSourceValue = "Source";     // REG_SZ, absent means "corosync"
inline constexpr const char *kNodeListValue = "NodeList"; // REG_SZ, DIR/nodes
inline constexpr const char *kSourceCorosync = "corosync";
inline constexpr const char *kSourceStatic = "static";

// What the link manager service (tobjmgr) keeps of its regenerations, so that
// every node of the cluster can read it through the remote registry: REG_DWORD
// values, written once a regeneration has ended and before its connections
// have their replies.
inline constexpr const char *kLinkManagerKey = "SOFTWARE\\tobjplat\\LinkManager";
// The number of the last regeneration, counted from 1 at the service's start.
inline constexpr const char *kRegenerationsValue = "Regenerations";
inline constexpr const char *kLastLinksValue = "LastLinks";         // stamped links it left
inline constexpr const char *kLastConnectionsValue = "LastConnections"; // connections it serves

} // namespace tobjcluster

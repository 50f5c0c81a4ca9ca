/*
 * Where a node stands on the cluster's network, as its registry says it (the
 * platform's own key kNetworkKey of HKEY_LOCAL_MACHINE, tobjplat/hosts.h), for the
 * node agent, the tools and the platform's remote calls. Plain C++, like
 * tobjplat/machine.h: no Win32 call has this.
 *
 * Every call works on the node of TOBJ_MACHINE and returns a Win32 error code;
 * none throws, none changes the node.
 */
#ifndef TOBJPLAT_NODE_NETWORK_H
#define TOBJPLAT_NODE_NETWORK_H

#include <cstdint>
#include <string>

#include "tobjplat/win32/base.h"
#include "tobjplat/node/hosts.h"

namespace tobjplat {
// The agent's TCP port when neither the node nor its cluster names one.
inline constexpr uint16_t kDefaultAgentPort = 7445;

struct NodeNetwork {
    std::string address;     // value Address: the node's IPv4 address ("" when unset)
    uint16_t agent_port = 0; // AgentPort, else agent_port of <ClusterDir>/cluster.conf, else 7445
    std::string cluster_dir; // ClusterDir ("" when unset)
};

// The settings of the node. A value that is missing is left empty (the port
// takes its default); a value of the wrong type, or an AgentPort or agent_port
// outside 1..65535, is ERROR_INVALID_DATA. ERROR_PATH_NOT_FOUND: no node.
TOBJPLAT_VISIBLE DWORD ReadNodeNetwork(NodeNetwork *network);

// <root>/cluster.key: the node's copy of the cluster key.
TOBJPLAT_VISIBLE std::string ClusterKeyPath();

} // namespace tobjplat

#endif

// Finding and connecting to another node's agent.
#include "internal/remote_node.h"
#include "internal/winsock_internal.h"
#include "net/key_file.h"
#include "tobjplat/hosts.h"
#include "tobjplat/node_network.h"

namespace tobjplat::remote {

// Turns a machine name into an open agent connection by reading the node's network settings,
// resolving the name, loading the cluster key and connecting with it. The first failing step ends
// the call, and *agent is assigned only on success.
DWORD ConnectAgent(const std::string &machine, std::shared_ptr<net::AgentConnection> *agent) {
    // "\\NODE" and "NODE" both become NODE; "\\NODE\x" keeps a backslash and is refused below.
    const std::string bare = machine.compare(0, 2, "\\\\") == 0 ? machine.substr(2) : machine;
    if (bare.empty() || bare.find('\\') != std::string::npos)
        return ERROR_INVALID_NAME;
    NodeNetwork network;
    if (const DWORD error = ReadNodeNetwork(&network); error != ERROR_SUCCESS)
        return error;
    uint32_t address = 0;
    if (winsock::LookupFirstAddress(bare, &address) != ERROR_SUCCESS)
        return ERROR_BAD_NETPATH;
    net::KeyFile key;
    std::string why;
    if (net::LoadKeyFile(ClusterKeyPath(), &key, &why) != ERROR_SUCCESS)
        return ERROR_ACCESS_DENIED;
    uint32_t source = 0;
    // An address that does not parse is no failure: source stays 0 and the connection is still
    // attempted.
    if (!ParseDottedQuad(network.address, &source))
        source = 0;
    std::unique_ptr<net::AgentConnection> opened;
    if (const DWORD error = net::AgentConnection::Open(address, network.agent_port, source, key.key,
                                                       net::kConnectLimit, &opened);
        error != ERROR_SUCCESS)
        return error;
    *agent = std::move(opened);
    return ERROR_SUCCESS;
}

} // namespace tobjplat::remote

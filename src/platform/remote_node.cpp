// Finding and connecting to another node's agent.
#include <fstream>
#include <sstream>

#include "internal/remote_node.h"
#include "net/key_file.h"
#include "tobjplat/hosts.h"
#include "tobjplat/node_network.h"

namespace tobjplat::remote {
namespace {

// The first IPv4 entry of the hosts file at `hosts` that names the host.
bool FromHostsFile(const std::string &name, const std::string &hosts, uint32_t *address) {
    if (hosts.empty())
        return false;
    std::ifstream file(hosts);
    std::stringstream text;
    text << file.rdbuf();
    for (const HostsEntry &entry : ParseHosts(text.str()))
        for (const std::string &known : entry.names)
            if (SameHostName(known, name) && ParseDottedQuad(entry.address, address))
                return true;
    return false;
}

} // namespace

DWORD ResolveHost(const std::string &name, const std::string &hosts, uint32_t *address) {
    if (ParseDottedQuad(name, address) || FromHostsFile(name, hosts, address))
        return ERROR_SUCCESS;
    return ERROR_BAD_NETPATH;
}

DWORD ConnectAgent(const std::string &machine, std::shared_ptr<net::AgentConnection> *agent) {
    const std::string bare = machine.compare(0, 2, "\\\\") == 0 ? machine.substr(2) : machine;
    if (bare.empty() || bare.find('\\') != std::string::npos)
        return ERROR_INVALID_NAME;
    NodeNetwork network;
    if (const DWORD error = ReadNodeNetwork(&network); error != ERROR_SUCCESS)
        return error;
    uint32_t address = 0;
    if (const DWORD error = ResolveHost(bare, network.hosts_file, &address); error != ERROR_SUCCESS)
        return error;
    net::KeyFile key;
    std::string why;
    if (net::LoadKeyFile(ClusterKeyPath(), &key, &why) != ERROR_SUCCESS)
        return ERROR_ACCESS_DENIED;
    uint32_t source = 0;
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

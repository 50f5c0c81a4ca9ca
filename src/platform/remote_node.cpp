// Finding and connecting to another node's agent.
#include <arpa/inet.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "internal/remote_node.h"
#include "net/key_file.h"
#include "tobjplat/node_network.h"

namespace tobjplat::remote {
namespace {

bool SameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool Dotted(const std::string &text, uint32_t *address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    return true;
}

// hosts(5): ADDRESS NAME [ALIAS...], '#' to the end of a line is a comment; the
// first line that names the host wins.
bool FromHostsFile(const std::string &name, const std::string &hosts, uint32_t *address) {
    if (hosts.empty())
        return false;
    std::ifstream file(hosts);
    std::string line;
    while (file && std::getline(file, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string first;
        uint32_t parsed = 0;
        if (!(words >> first) || !Dotted(first, &parsed))
            continue;
        for (std::string word; words >> word;)
            if (SameName(word, name)) {
                *address = parsed;
                return true;
            }
    }
    return false;
}

} // namespace

DWORD ResolveHost(const std::string &name, const std::string &hosts, uint32_t *address) {
    if (Dotted(name, address) || FromHostsFile(name, hosts, address))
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
    if (!Dotted(network.address, &source))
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

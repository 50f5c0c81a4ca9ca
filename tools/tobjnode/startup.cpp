// The agent's start: settings and listener.
#include "startup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tobjplat/node/node_network.h"

namespace tobjnode {
namespace {

// Connections that may wait for the loop to accept them.
constexpr int kBacklog = 128;

} // namespace

// Stops at the first step that fails, with the reason in *why. The address and port are stored
// before the key is loaded, so *setup is complete only when this gives true.
bool ReadSetup(const std::string &root, Setup *setup, std::string *why) {
    tobjplat::NodeNetwork network;
    if (const DWORD error = tobjplat::ReadNodeNetwork(&network); error != ERROR_SUCCESS) {
        *why = "cannot read the node's network settings (" + std::string(tobjplat::kNetworkKey) +
               "): error " + std::to_string(error);
        return false;
    }
    in_addr parsed{};
    // inet_pton gives 1 only for a dotted IPv4 address; a host name or an IPv6 address gives 0 and
    // is refused here.
    if (network.address.empty() || inet_pton(AF_INET, network.address.c_str(), &parsed) != 1) {
        *why = network.address.empty()
                   ? "the node has no address (value Address of " +
                         std::string(tobjplat::kNetworkKey) + "; see tobj machine init --cluster)"
                   : "the node's address is no IPv4 address: " + network.address;
        return false;
    }
    setup->address = network.address;
    setup->port = network.agent_port;
    const std::string key_path = root + "/cluster.key";
    if (tobjplat::net::LoadKeyFile(key_path, &setup->key, why) != ERROR_SUCCESS)
        return false;
    if (!setup->key.private_to_owner) {
        *why = key_path + " may be read by others than its owner (chmod 600 it)";
        return false;
    }
    return true;
}

// *fd is set only on success, and the caller then owns the socket. The address must be dotted
// IPv4, as ReadSetup checks.
bool Listen(const std::string &address, uint16_t port, int *fd, std::string *why) {
    const std::string where = address + ":" + std::to_string(port);
    // Non-blocking because the loop calls accept4 up to 64 times a turn until it gives EAGAIN; a
    // blocking listener would stall every connection once the queue is empty.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *why = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    // Lets a restarted agent bind its port while old connections linger in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (bind(s, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 || listen(s, kBacklog) != 0) {
        *why = "cannot listen on " + where + ": " + std::strerror(errno);
        // Closed only after the message is built, since close may change errno.
        close(s);
        return false;
    }
    *fd = s;
    return true;
}

} // namespace tobjnode

// The client side of the node agent's protocol: one TCP connection to a node's
// agent, authenticated by the cluster key, over which requests go one at a
// time. Used by the platform's remote registry and share connections.
//
// Thread safety: one connection may be used by several threads; its calls are
// serialised.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "net/messages.h"
#include "net/secure.h"
#include "tobjplat/base.h"

namespace tobjplat::net {

// How long a node may take to accept the connection and finish the handshake,
// and to answer one request once connected.
inline constexpr std::chrono::milliseconds kConnectLimit{3000};
inline constexpr std::chrono::milliseconds kReplyLimit{5000};

class AgentConnection {
public:
    // Connects to the agent at `address` (IPv4, network byte order) and `port`
    // and runs the handshake, all within `limit`. The connection leaves from
    // `source` (this node's own address, network byte order) when it is not 0
    // and the host has it, so the agent sees which node calls.
    //   ERROR_BAD_NETPATH    nothing answers there in time (refused, no route,
    //                        silent, or closed before its challenge);
    //   ERROR_ACCESS_DENIED  the agent refused our proof or gave a false one.
    static DWORD Open(uint32_t address, uint16_t port, uint32_t source, const ClusterKey &key,
                      std::chrono::milliseconds limit, std::unique_ptr<AgentConnection> *opened);

    ~AgentConnection();
    AgentConnection(const AgentConnection &) = delete;
    AgentConnection &operator=(const AgentConnection &) = delete;

    // Sends `request` and waits for its reply within kReplyLimit.
    // ERROR_UNEXP_NET_ERR: the connection broke, timed out, or the reply did not open.
    DWORD Call(const Request &request, Reply *reply);

private:
    AgentConnection(int fd, const Channel &channel) : fd_(fd), channel_(channel) {}

    std::mutex lock_;
    int fd_ = -1;
    Channel channel_;
    bool broken_ = false;
};

} // namespace tobjplat::net

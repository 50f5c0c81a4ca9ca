// The agent's event loop: one thread, non-blocking sockets, poll. Every
// connection has a deadline (the handshake's, then the idle time's), a bounded
// input buffer and at most one reply pending, so a slow or silent peer holds
// only its own connection. A connection that breaks the protocol is closed and
// logged; the others go on.
#pragma once

#include <chrono>
#include <cstddef>

#include "agent_log.h"
#include "net/secure.h"

namespace tobjnode {

struct ServerLimits {
    std::chrono::milliseconds handshake{5000}; // from accept to the peer's proof
    std::chrono::milliseconds idle{60000};     // from the last request to the next
    size_t max_connections = 256;              // more are accepted and closed at once
};

// Serves the listening socket `listener` until `stop_fd` becomes readable (a
// signalfd of SIGTERM and SIGINT). Gives 0, or 1 when polling itself fails.
int Serve(int listener, int stop_fd, const tobjplat::net::ClusterKey &key,
          const ServerLimits &limits, AgentLog &log);

} // namespace tobjnode

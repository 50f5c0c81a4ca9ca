// The agent's event loop: one thread, non-blocking sockets, poll; no step of
// it waits, a question to a local pipe server included. Every connection has a
// deadline (the handshake's, then the idle time's), a bounded input buffer and
// at most one reply pending, so a slow or silent peer holds only its own
// connection. A connection that breaks the protocol is closed and logged; the
// others go on.
//
// Admission: few connections may be open that have not proven the cluster
// key, and fewer from one source address. A newcomer beyond either bound
// takes the place of the oldest unproven connection (of its own address when
// that address is at its bound, else of the address that holds most), so idle
// strangers cannot crowd out a peer with the key, and the places above the
// unproven bound are only ever held by proven peers. A newcomer is refused
// only when every place is held by a proven peer.
#pragma once

#include <chrono>
#include <cstddef>

#include "agent_log.h"
#include "agentwire/secure.h"

namespace tobjnode {

struct ServerLimits {
    std::chrono::milliseconds handshake{1000}; // from accept to the peer's proof
    std::chrono::milliseconds idle{60000};     // from the last request to the next
    size_t max_connections = 256;              // open at once
    // Open at once without the key proven, in all and from one address; the
    // loop keeps them below max_connections and the first within the second.
    size_t max_unproven = 64;
    size_t max_unproven_per_address = 16;
};

// Serves the listening socket `listener` until `stop_fd` becomes readable (a
// signalfd of SIGTERM and SIGINT). Gives 0, or 1 when polling itself fails.
int Serve(int listener, int stop_fd, const tobjplat::net::ClusterKey &key,
          const ServerLimits &limits, AgentLog &log);

} // namespace tobjnode

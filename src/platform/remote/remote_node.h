// The way from this node to another node's agent: the other node's address by
// its name, the agent's port, this node's cluster key, and the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "agentwire/client.h"
#include "tobjplat/win32/base.h"

namespace tobjplat::remote {

// How a caller uses the connection that it asks for.
enum class Use {
    Shared, // requests, between those of other callers of the same node
    Own,    // a pipe, which takes the connection for itself
};

// How long a connection is kept for more requests after its last one. A
// notification pass asks a node for its share, its computer name, its pipe's
// state and the pipe itself: one connection carries them all.
inline constexpr std::chrono::milliseconds kAgentIdleLimit{1000};

// Connects to the agent of `machine`: a dotted IPv4 address or a host name,
// with or without the two leading backslashes of a UNC name. The name is looked
// up as gethostbyname looks it up (the node's hosts file first); the port is
// this node's agent port, which is the cluster's.
//
// The process keeps each node's connection for kAgentIdleLimit after its last
// request and hands it out again, for Use::Own only when no one else holds it
// (it then leaves the keeping); one that its agent closed meanwhile is
// dropped and a fresh one made.
//   ERROR_INVALID_NAME   an empty name or one holding a backslash;
//   ERROR_BAD_NETPATH    the name does not resolve, or nothing answers;
//   ERROR_ACCESS_DENIED  this node holds no usable cluster key, or the agent
//                        refused it;
//   other codes          this node's settings could not be read.
DWORD ConnectAgent(const std::string &machine, Use use,
                   std::shared_ptr<net::AgentConnection> *agent);

} // namespace tobjplat::remote

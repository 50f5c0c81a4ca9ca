// The way from this node to another node's agent: the other node's address by
// its name, the agent's port, this node's cluster key, and the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/client.h"
#include "tobjplat/base.h"

namespace tobjplat::remote {

// Connects to the agent of `machine`: a dotted IPv4 address or a host name,
// with or without the two leading backslashes of a UNC name. The name is looked
// up as gethostbyname looks it up (the node's hosts file first); the port is
// this node's agent port, which is the cluster's.
//   ERROR_INVALID_NAME   an empty name or one holding a backslash;
//   ERROR_BAD_NETPATH    the name does not resolve, or nothing answers;
//   ERROR_ACCESS_DENIED  this node holds no usable cluster key, or the agent
//                        refused it;
//   other codes          this node's settings could not be read.
DWORD ConnectAgent(const std::string &machine, std::shared_ptr<net::AgentConnection> *agent);

} // namespace tobjplat::remote

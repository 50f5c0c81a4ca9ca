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
// up in the node's hosts file (registry value HostsFile); the port is this
// node's agent port, which is the cluster's.
//   ERROR_INVALID_NAME   an empty name or one holding a backslash;
//   ERROR_BAD_NETPATH    the name does not resolve, or nothing answers;
//   ERROR_ACCESS_DENIED  this node holds no usable cluster key, or the agent
//                        refused it;
//   other codes          this node's settings could not be read.
DWORD ConnectAgent(const std::string &machine, std::shared_ptr<net::AgentConnection> *agent);

// `name` as an IPv4 address in network byte order, by dotted form or by the hosts file at `hosts`.
// ERROR_BAD_NETPATH when neither gives one.
DWORD ResolveHost(const std::string &name, const std::string &hosts, uint32_t *address);

} // namespace tobjplat::remote

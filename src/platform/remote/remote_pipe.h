// Named pipes of other nodes, reached through their agents.
#pragma once

#include <memory>
#include <string>

#include "pipes/pipe_stream.h"
#include "agentwire/pipe_wire.h"
#include "agentwire/client.h"

namespace tobjplat::remote {

// Asks the agent on `agent` to open its node's pipe `name` with `access`; on
// success *stream relays that pipe's bytes over the connection, which it takes.
// The agent's codes: ERROR_FILE_NOT_FOUND, ERROR_PIPE_BUSY,
// ERROR_ACCESS_DENIED, ERROR_INVALID_NAME; ERROR_UNEXP_NET_ERR when the
// connection broke.
DWORD OpenPipe(const std::shared_ptr<net::AgentConnection> &agent, const std::string &name,
               DWORD access, std::shared_ptr<pipes::Stream> *stream);
// Asks the agent whether an instance of its pipe `name` is free, and the
// pipe's default time-out.
DWORD QueryPipe(net::AgentConnection &agent, const std::string &name, pipes::Answer *answer);

} // namespace tobjplat::remote

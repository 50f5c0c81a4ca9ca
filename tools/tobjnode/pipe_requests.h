// The agent's side of the pipe requests: a peer of another node asks whether a
// pipe of this node has a free instance, or has the agent open the pipe for it
// and relay its bytes. The name comes from outside: it is checked before it
// comes near a path.
#pragma once

#include "net/messages.h"

namespace tobjnode {

// QueryPipe: status, and type = 1 when an instance is free, size = the pipe's
// default time-out.
tobjplat::net::Reply QueryPipe(const tobjplat::net::Request &request);

// ConnectPipe: status; on success *fd is the pipe's stream (non-blocking,
// close on exec), which the caller then owns. The open waits on the local
// server's process, which answers at once from its own thread, at most the
// pipe wire's answer limit of a few seconds.
tobjplat::net::Reply ConnectPipe(const tobjplat::net::Request &request, int *fd);

} // namespace tobjnode

// Pipe requests: this node's local pipes, asked for through the platform's pipe wire.
#include "pipe_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include "internal/pipe_wire.h"
#include "tobjplat/files.h"
#include "tobjplat/machine.h"

namespace tobjnode {
namespace {

using tobjplat::net::Reply;
using tobjplat::net::Request;
namespace pipes = tobjplat::pipes;

// Asks this node's pipe named in the request; the name is refused unless it is
// a plain pipe name (no separator, no "." or "..", no control character).
DWORD Ask(const Request &request, pipes::Kind kind, pipes::Answer *answer, int *fd) {
    if (const DWORD error = pipes::CheckPipeName(request.text); error != ERROR_SUCCESS)
        return ERROR_INVALID_NAME;
    const DWORD access = request.index & (GENERIC_READ | GENERIC_WRITE);
    return pipes::AskPipe(tobjplat::MachineRoot(), pipes::FoldName(request.text), kind, access,
                          answer, fd);
}

} // namespace

Reply QueryPipe(const Request &request) {
    Reply reply;
    pipes::Answer answer;
    int unused = -1;
    reply.status = Ask(request, pipes::Kind::Query, &answer, &unused);
    reply.type = answer.free ? 1 : 0;
    reply.size = answer.timeout;
    return reply;
}

Reply ConnectPipe(const Request &request, int *fd) {
    Reply reply;
    pipes::Answer answer;
    int stream = -1;
    reply.status = Ask(request, pipes::Kind::Open, &answer, &stream);
    if (reply.status != ERROR_SUCCESS)
        return reply;
    const int flags = fcntl(stream, F_GETFL);
    if (flags < 0 || fcntl(stream, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(stream);
        reply.status = ERROR_GEN_FAILURE;
        return reply;
    }
    *fd = stream;
    return reply;
}

} // namespace tobjnode

// Pipe requests: this node's local pipes, asked through the platform's pipe wire.
#include "pipe_requests.h"

#include <unistd.h>

#include "tobjplat/win32/files.h"
#include "tobjplat/node/machine.h"

namespace tobjnode {

using tobjplat::net::Op;
using tobjplat::net::Reply;
using tobjplat::net::Request;
namespace pipes = tobjplat::pipes;

PipeAsk::~PipeAsk() {
    if (fd_ >= 0)
        close(fd_);
}

bool PipeAsk::Start(const Request &request, Reply *reply) {
    *reply = Reply{};
    // Refused unless it is a plain pipe name (no separator, no "." or "..",
    // no control character).
    if (pipes::CheckPipeName(request.text) != ERROR_SUCCESS) {
        reply->status = ERROR_INVALID_NAME;
        return false;
    }
    kind_ = request.op == Op::ConnectPipe ? pipes::Kind::Open : pipes::Kind::Query;
    const DWORD access = request.index & (GENERIC_READ | GENERIC_WRITE);
    deadline_ = Clock::now() + std::chrono::milliseconds(pipes::kAnswerLimitMs);
    reply->status = pipes::StartAsk(tobjplat::MachineRoot(), pipes::FoldName(request.text), kind_,
                                    access, &fd_);
    return reply->status == ERROR_SUCCESS;
}

bool PipeAsk::Read(Reply *reply, int *pipe) {
    *reply = Reply{};
    switch (pipes::ReadAnswer(fd_, answer_, &got_)) {
    case pipes::AnswerRead::Pending:
        return false;
    case pipes::AnswerRead::Closed:
        reply->status = ERROR_FILE_NOT_FOUND;
        return true;
    case pipes::AnswerRead::Whole:
        break;
    }
    const pipes::Answer answer = pipes::DecodeAnswer(answer_);
    reply->status = answer.status;
    if (kind_ == pipes::Kind::Query) {
        reply->type = answer.free ? 1 : 0;
        reply->size = answer.timeout;
    } else if (answer.status == ERROR_SUCCESS) {
        // The asking socket is the pipe's stream from here on.
        *pipe = fd_;
        fd_ = -1;
    }
    return true;
}

Reply PipeAsk::Expired() {
    Reply reply;
    reply.status = ERROR_PIPE_BUSY;
    return reply;
}

} // namespace tobjnode

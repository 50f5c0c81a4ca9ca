// The agent's side of the pipe requests: a peer of another node asks whether a
// pipe of this node has a free instance, or has the agent open the pipe for it
// and relay its bytes. The name comes from outside: it is checked before it
// comes near a path.
//
// The local pipe server answers from its own process, which may be slow or
// stuck: the question is sent without waiting and the answer read as the
// agent's loop finds it there, within the pipe wire's answer limit.
#pragma once

#include <chrono>
#include <cstdint>

#include "agentwire/pipe_wire.h"
#include "agentwire/messages.h"

namespace tobjnode {

class PipeAsk {
public:
    using Clock = std::chrono::steady_clock;

    PipeAsk() = default;
    ~PipeAsk();
    PipeAsk(const PipeAsk &) = delete;
    PipeAsk &operator=(const PipeAsk &) = delete;

    // Asks for `request` (a QueryPipe or a ConnectPipe). False when it is
    // answered at once (a refused name, no server): *reply is the answer.
    bool Start(const tobjplat::net::Request &request, tobjplat::net::Reply *reply);
    // The socket to watch for the answer, and when to give up on it.
    int fd() const { return fd_; }
    Clock::time_point deadline() const { return deadline_; }
    // Reads what has come; true once the reply is made. QueryPipe: status,
    // and type = 1 when an instance is free, size = the pipe's default
    // time-out. ConnectPipe: status; on success *pipe is the pipe's stream
    // (non-blocking, close on exec), which the caller then owns.
    bool Read(tobjplat::net::Reply *reply, int *pipe);
    // The reply once the deadline passed without an answer: ERROR_PIPE_BUSY,
    // as a local client is told.
    tobjplat::net::Reply Expired();

private:
    int fd_ = -1;
    tobjplat::pipes::Kind kind_ = tobjplat::pipes::Kind::Query;
    Clock::time_point deadline_;
    uint8_t answer_[tobjplat::pipes::kAnswerSize] = {};
    size_t got_ = 0;
};

} // namespace tobjnode

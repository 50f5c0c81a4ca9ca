// A pipe of another node: the agent's answer to an open or a query, and the
// stream that its connection then carries.
#include "remote/remote_pipe.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace tobjplat::remote {
namespace {

// Bytes a peek takes in from the connection at most, so that it stays short.
constexpr size_t kPeekIntake = 64 * 1024;

class Relay final : public pipes::Stream {
public:
    explicit Relay(std::shared_ptr<net::AgentConnection> agent) : agent_(std::move(agent)) {}

    DWORD Read(void *buffer, size_t count, size_t *moved) override {
        *moved = 0;
        if (count == 0)
            return ERROR_SUCCESS;
        std::lock_guard<std::mutex> reading(read_lock_);
        for (;;) {
            if (Take(buffer, count, moved))
                return ERROR_SUCCESS;
            if (!Receive(-1))
                return ERROR_BROKEN_PIPE;
        }
    }

    DWORD Write(const void *buffer, size_t count, size_t *moved) override {
        *moved = 0;
        if (const DWORD error = agent_->SendData(static_cast<const uint8_t *>(buffer), count);
            error != ERROR_SUCCESS)
            return error;
        *moved = count;
        return ERROR_SUCCESS;
    }

    DWORD Peek(void *buffer, size_t count, size_t *copied, size_t *available) override {
        // A thread blocked in Read holds the intake: then nothing has arrived.
        std::unique_lock<std::mutex> reading(read_lock_, std::try_to_lock);
        if (reading.owns_lock())
            while (Held() < kPeekIntake && Receive(0)) {
            }
        std::lock_guard<std::mutex> hold(lock_);
        *available = held_.size();
        *copied = std::min(count, held_.size());
        if (buffer != nullptr)
            std::memcpy(buffer, held_.data(), *copied);
        else
            *copied = 0;
        return held_.empty() && ended_ ? ERROR_BROKEN_PIPE : ERROR_SUCCESS;
    }

    void Shutdown() override { agent_->Shutdown(); }

private:
    size_t Held() {
        std::lock_guard<std::mutex> hold(lock_);
        return held_.size();
    }

    // Moves held bytes to the caller; false when none are held.
    bool Take(void *buffer, size_t count, size_t *moved) {
        std::lock_guard<std::mutex> hold(lock_);
        if (held_.empty())
            return false;
        *moved = std::min(count, held_.size());
        std::memcpy(buffer, held_.data(), *moved);
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(*moved));
        return true;
    }

    // One frame from the agent into held_; false when none came in time or the
    // stream has ended (then ended_ is set).
    bool Receive(int timeout_ms) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (ended_)
                return false;
        }
        std::vector<uint8_t> data;
        const DWORD error = agent_->ReceiveData(timeout_ms, &data);
        std::lock_guard<std::mutex> hold(lock_);
        if (error == ERROR_SEM_TIMEOUT)
            return false;
        if (error != ERROR_SUCCESS) {
            ended_ = true;
            return false;
        }
        held_.insert(held_.end(), data.begin(), data.end());
        return true;
    }

    std::shared_ptr<net::AgentConnection> agent_;
    std::mutex read_lock_; // one reader of the connection at a time
    std::mutex lock_;      // guards held_ and ended_
    std::vector<uint8_t> held_;
    bool ended_ = false;
};

} // namespace

DWORD OpenPipe(const std::shared_ptr<net::AgentConnection> &agent, const std::string &name,
               DWORD access, std::shared_ptr<pipes::Stream> *stream) {
    net::Reply reply;
    if (const DWORD error = agent->Call(net::Request{net::Op::ConnectPipe, 0, access, name}, &reply);
        error != ERROR_SUCCESS)
        return error;
    if (reply.status != ERROR_SUCCESS)
        return reply.status;
    *stream = std::make_shared<Relay>(agent);
    return ERROR_SUCCESS;
}

DWORD QueryPipe(net::AgentConnection &agent, const std::string &name, pipes::Answer *answer) {
    net::Reply reply;
    if (const DWORD error = agent.Call(net::Request{net::Op::QueryPipe, 0, 0, name}, &reply);
        error != ERROR_SUCCESS)
        return error;
    *answer = pipes::Answer{reply.status, reply.size, reply.type != 0};
    return reply.status;
}

} // namespace tobjplat::remote

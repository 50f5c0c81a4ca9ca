// The client side of the node agent's protocol: one TCP connection to a node's
// agent, authenticated by the cluster key, over which requests go one at a
// time. Used by the platform's remote registry, share connections and pipes.
//
// Thread safety: one connection may be used by several threads; its calls are
// serialised.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "agentwire/messages.h"
#include "agentwire/secure.h"
#include "tobjplat/win32/base.h"

namespace tobjplat::net {

// How long a node may take to accept the connection and finish the handshake,
// and to answer one request once connected.
inline constexpr std::chrono::milliseconds kConnectLimit{3000};
inline constexpr std::chrono::milliseconds kReplyLimit{5000};
// The most pipe bytes one frame carries: a sealed frame of them stays far
// below kMaxRequestFrame, the bound of what the agent takes.
inline constexpr size_t kMaxPipeChunk = 8192;

class AgentConnection {
public:
    // Connects to the agent at `address` (IPv4, network byte order) and `port`
    // and runs the handshake, all within `limit`. The connection leaves from
    // `source` (this node's own address, network byte order) when it is not 0
    // and the host has it, so the agent sees which node calls.
    //   ERROR_BAD_NETPATH    nothing answers there in time (refused, no route,
    //                        silent, or closed before its challenge);
    //   ERROR_ACCESS_DENIED  the agent refused our proof or gave a false one.
    static DWORD Open(uint32_t address, uint16_t port, uint32_t source, const ClusterKey &key,
                      std::chrono::milliseconds limit, std::unique_ptr<AgentConnection> *opened);

    ~AgentConnection();
    AgentConnection(const AgentConnection &) = delete;
    AgentConnection &operator=(const AgentConnection &) = delete;

    // Sends `request` and waits for its reply within kReplyLimit.
    // ERROR_UNEXP_NET_ERR: the connection broke, timed out, or the reply did
    // not open; also once the connection relays a pipe.
    //
    // The first request after MarkIdle that finds the agent gone (the send
    // fails, or the agent closes before replying) is made once more on a
    // fresh connection that takes this one's place, when nothing of the
    // agent's lives on this one (no key open, the request names none): a
    // connection kept idle may have been closed by its agent meanwhile.
    DWORD Call(const Request &request, Reply *reply);

    // True while requests can still go: not broken, not relaying a pipe, and
    // nothing arrived unasked (the agent's close or reset shows so).
    bool Reusable();
    // Marks a connection handed out again after a rest, for Call above.
    void MarkIdle();
    // When a request last went or this connection was made.
    std::chrono::steady_clock::time_point LastUse();

    // Once a ConnectPipe request got a reply of success, the connection carries
    // a pipe's bytes both ways, some in each sealed frame, and no more requests.
    // One thread may send while another receives.
    //
    // Sends `size` bytes (at most kMaxPipeChunk per frame). ERROR_NO_DATA: the
    // connection is gone or did not take them within kReplyLimit.
    DWORD SendData(const uint8_t *data, size_t size);
    // The bytes of the next frame, waiting at most `timeout_ms` (-1: without
    // end). ERROR_SEM_TIMEOUT: none came; ERROR_BROKEN_PIPE: the agent closed;
    // ERROR_UNEXP_NET_ERR: a frame that does not open (the connection is then
    // of no further use).
    DWORD ReceiveData(int timeout_ms, std::vector<uint8_t> *data);
    // Ends the connection both ways; a thread blocked in it returns.
    void Shutdown();

private:
    struct Endpoint {
        uint32_t address = 0;
        uint16_t port = 0;
        uint32_t source = 0;
        ClusterKey key;
    };
    AgentConnection(int fd, const Channel &channel, const Endpoint &endpoint)
        : fd_(fd), channel_(channel), endpoint_(endpoint),
          last_use_(std::chrono::steady_clock::now()) {}
    // One request and its reply; *gone when the agent was found gone.
    bool Exchange(const Request &request, Reply *reply, bool *gone);
    // A fresh connection to the same agent in place of this one.
    bool Redial();
    // The next frame into *frame from in_ and the socket, until `deadline`
    // (none: without end). ERROR_SEM_TIMEOUT, ERROR_BROKEN_PIPE or
    // ERROR_UNEXP_NET_ERR as for ReceiveData.
    DWORD NextFrame(const std::chrono::steady_clock::time_point *deadline, Frame *frame);

    std::mutex lock_;         // one request at a time
    std::mutex receive_lock_; // guards in_
    std::mutex channel_lock_; // guards channel_, broken_ and the state below
    int fd_ = -1;
    Channel channel_;
    Endpoint endpoint_;
    bool broken_ = false;
    bool relaying_ = false; // a ConnectPipe was accepted
    bool idle_ = false;     // handed out again after a rest
    unsigned open_keys_ = 0;
    std::chrono::steady_clock::time_point last_use_;
    std::vector<uint8_t> in_; // bytes received ahead of the next frame
};

} // namespace tobjplat::net

// A stand-in for a node's link manager in the notification tests: the pipe
// \\.\pipe\TOBJMgr of the node whose root is TOBJ_MACHINE when the object is
// made, served by a thread of this process. It counts its connections and
// notes their place among the connections of every server of the process.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace nodetest {

class PipeServer {
public:
    // Byte: writes one byte to each client, as the link manager answers.
    // Nothing: takes the connection and writes nothing.
    // Late: writes the byte kLateReplyMs after the connection, as a link
    // manager answers once its regeneration is made.
    enum class Reply { Byte, Nothing, Late };
    static constexpr DWORD kLateReplyMs = 26;

    explicit PipeServer(Reply reply);
    ~PipeServer();
    PipeServer(const PipeServer &) = delete;
    PipeServer &operator=(const PipeServer &) = delete;

    bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
    DWORD error() const { return error_; } // CreateNamedPipeA's, when not ok
    // The place of each connection among all servers' connections (0 first).
    std::vector<unsigned> Connections() const;

private:
    void Serve();

    Reply reply_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<unsigned> connections_;
    std::thread thread_;
};

} // namespace nodetest

#include "pipe_server.h"

namespace nodetest {
namespace {

std::atomic<unsigned> g_connections{0};

// A client that waits for an instance gives up after this long.
constexpr DWORD kDefaultWaitMs = 2000;

} // namespace

PipeServer::PipeServer(Reply reply) : reply_(reply) {
    pipe_ = CreateNamedPipeA("\\\\.\\pipe\\TOBJMgr", PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 64, 64,
                             kDefaultWaitMs, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) {
        error_ = GetLastError();
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

PipeServer::~PipeServer() {
    stopping_ = true;
    // Closing the instance ends a wait for a client and a read of one.
    if (pipe_ != INVALID_HANDLE_VALUE)
        CloseHandle(pipe_);
    if (thread_.joinable())
        thread_.join();
}

std::vector<unsigned> PipeServer::Connections() const {
    std::lock_guard<std::mutex> hold(lock_);
    return connections_;
}

void PipeServer::Serve() {
    while (!stopping_) {
        if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            connections_.push_back(g_connections++);
        }
        if (reply_ == Reply::Late)
            Sleep(kLateReplyMs);
        if (reply_ != Reply::Nothing) {
            const BYTE answer = 1;
            DWORD written = 0;
            WriteFile(pipe_, &answer, 1, &written, nullptr);
        }
        // Until the client closes its end: the client never writes.
        BYTE sink[16];
        DWORD got = 0;
        while (ReadFile(pipe_, sink, sizeof sink, &got, nullptr)) {
        }
        if (stopping_)
            return;
        DisconnectNamedPipe(pipe_);
    }
}

} // namespace nodetest

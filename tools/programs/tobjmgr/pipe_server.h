// The service's pipe: a few listener threads, each with an instance of its own
// listening. A connected instance is handed to the regenerator, which answers
// it and closes it; its listener makes its next instance before the hand-off,
// so that the pipe never lacks an instance (a client would find no pipe at
// all) and clients that come while a regeneration runs find a free one rather
// than ERROR_PIPE_BUSY. The connections awaiting their reply are bounded; at
// the bound a listener holds its connection until one has been answered.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "regenerator.h"
#include "service/service_log.h"

namespace tobjmgr {

struct PipeSettings {
    DWORD awaiting = 16;             // connections awaiting their reply at most
    DWORD default_timeout_ms = 5000; // what a client's WaitNamedPipeA waits by default
};

// The most connections that may await their reply: the pipe's instances, one
// listening per listener besides, stay within the system's bound.
inline constexpr DWORD kMaxAwaiting = 250;

// Listener threads for a bound of connections: a few, never more than it.
size_t ListenersFor(DWORD awaiting);

class PipeServer {
public:
    PipeServer(const PipeSettings &settings, Regenerator &regenerator,
               tobjservice::ServiceLog &log);
    ~PipeServer();
    PipeServer(const PipeServer &) = delete;
    PipeServer &operator=(const PipeServer &) = delete;

    // Makes the listeners' first instances: the pipe is there once this gives
    // true; false with *why (another process serves the pipe, for instance).
    bool Open(std::string *why);
    // Starts the listener threads.
    void Start();
    // Ends the listeners: the instances they listen on are closed, and none is
    // made any more. Connections already handed over are the regenerator's
    // (which answers them at once once it stops); one that a listener holds at
    // the bound is closed.
    void Stop();

private:
    struct Listener {
        HANDLE listening = INVALID_HANDLE_VALUE; // guarded by mutex_
        std::thread thread;
    };

    HANDLE MakeInstance(bool first, DWORD *error);
    // The listener's next instance, recorded as its listening one; null
    // (INVALID_HANDLE_VALUE) when it can't be made or the server stops.
    HANDLE MakeListening(Listener &listener);
    // Counts a connection in among those awaiting their reply, waiting for
    // room; false (counting nothing) once stopping.
    bool TakeRoom();
    void GiveRoom();
    bool Stopping();
    void Listen(size_t index);
    void HandOver(HANDLE connected);
    // Waits out a failing listener's pause; false when stopping.
    bool Pause();

    PipeSettings settings_;
    DWORD max_instances_;
    Regenerator &regenerator_;
    tobjservice::ServiceLog &log_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t awaiting_ = 0; // handed over and not yet answered
    bool stopping_ = false;
    std::vector<Listener> listeners_;
};

} // namespace tobjmgr

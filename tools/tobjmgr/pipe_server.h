// The service's pipe: a few listener threads, each waiting in ConnectNamedPipe
// on an instance of its own. A connected instance is handed to the
// regenerator, which answers it and closes it, and its listener makes a fresh
// instance at once, so clients that come while a regeneration runs find a free
// instance rather than ERROR_PIPE_BUSY. The instances of the pipe, listening
// and waiting for their answer, are bounded; at the bound a listener waits for
// one to be answered.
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
    DWORD instances = 16;          // of the pipe at most, listening or answering
    DWORD default_timeout_ms = 5000; // what a client's WaitNamedPipeA waits by default
};

// Listener threads for a number of instances: a few, never more than the bound.
size_t ListenersFor(DWORD instances);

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
    // Ends the listeners: the instances they wait on are closed, and none is
    // made any more. Connections that a listener holds already go to the
    // regenerator (which answers them at once once it stops).
    void Stop();

private:
    struct Listener {
        HANDLE listening = INVALID_HANDLE_VALUE; // the instance it waits on, guarded by mutex_
        std::thread thread;
    };

    HANDLE MakeInstance(bool first, DWORD *error);
    // Counts an instance in; false (counting nothing) once stopping.
    bool TakeInstance();
    void GiveInstance();
    void Listen(size_t index);
    // Waits out a failing listener's pause; false when stopping.
    bool Pause();

    PipeSettings settings_;
    Regenerator &regenerator_;
    tobjservice::ServiceLog &log_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t instances_ = 0; // made and not yet closed
    bool stopping_ = false;
    std::vector<Listener> listeners_;
};

} // namespace tobjmgr

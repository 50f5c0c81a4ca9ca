// Listener threads over the instances of the service's pipe.
#include "pipe_server.h"

#include <algorithm>
#include <chrono>

namespace tobjmgr {
namespace {

// Listeners waiting at once: enough that a client rarely finds every instance
// taken in the moment between a connection and its listener's next instance.
constexpr size_t kMaxListeners = 4;

// How long a listener whose pipe calls fail waits before it tries again.
constexpr std::chrono::seconds kFailurePause{1};

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

} // namespace

// The default bound of 16 gives 4 listeners and a bound of 2 gives 2. A bound of 0 gives none, and
// Open then succeeds without making a pipe.
size_t ListenersFor(DWORD awaiting) { return std::min<size_t>(kMaxListeners, awaiting); }

// A connection keeps its instance until it is answered, so the listening instances come on top of
// the bound: 16 awaiting and 4 listeners allow 20. The list of listeners keeps its size from here
// on, so references into it stay valid in the threads.
PipeServer::PipeServer(const PipeSettings &settings, Regenerator &regenerator,
                       tobjservice::ServiceLog &log)
    : settings_(settings),
      max_instances_(settings.awaiting + static_cast<DWORD>(ListenersFor(settings.awaiting))),
      regenerator_(regenerator), log_(log), listeners_(ListenersFor(settings.awaiting)) {}

PipeServer::~PipeServer() { Stop(); }

// Only the first instance carries the flag that makes creation fail when the pipe name already
// exists. *error is written on failure alone.
HANDLE PipeServer::MakeInstance(bool first, DWORD *error) {
    const HANDLE instance = CreateNamedPipeA(
        kPipeName, PIPE_ACCESS_OUTBOUND | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, max_instances_, kReplySize, 0,
        settings_.default_timeout_ms, nullptr);
    if (instance == INVALID_HANDLE_VALUE)
        *error = GetLastError();
    return instance;
}

bool PipeServer::Open(std::string *why) {
    for (size_t i = 0; i < listeners_.size(); ++i) {
        DWORD error = ERROR_SUCCESS;
        const HANDLE instance = MakeInstance(i == 0, &error);
        // Instances made before the failing one stay recorded in listeners_, where Stop() finds
        // and closes them.
        if (instance == INVALID_HANDLE_VALUE) {
            *why = error == ERROR_ACCESS_DENIED && i == 0
                       ? std::string("another process serves ") + kPipeName
                       : std::string("cannot make the pipe ") + kPipeName + ": " + ErrorText(error);
            return false;
        }
        const std::lock_guard lock(mutex_);
        listeners_[i].listening = instance;
    }
    return true;
}

// Open() comes first: each thread picks up the instance recorded there.
void PipeServer::Start() {
    for (size_t i = 0; i < listeners_.size(); ++i)
        listeners_[i].thread = std::thread(&PipeServer::Listen, this, i);
}

HANDLE PipeServer::MakeListening(Listener &listener) {
    DWORD error = ERROR_SUCCESS;
    const HANDLE instance = MakeInstance(false, &error);
    if (instance == INVALID_HANDLE_VALUE) {
        log_.Line("cannot make an instance of the pipe: " + ErrorText(error));
        return INVALID_HANDLE_VALUE;
    }
    // The stop flag is checked and the handle recorded under one lock. Either Stop() finds the new
    // instance in the listener, or it is closed here; otherwise it could outlive the stop.
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        CloseHandle(instance);
        return INVALID_HANDLE_VALUE;
    }
    listener.listening = instance;
    return instance;
}

bool PipeServer::TakeRoom() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || awaiting_ < settings_.awaiting; });
    if (stopping_)
        return false;
    ++awaiting_;
    return true;
}

void PipeServer::GiveRoom() {
    const std::lock_guard lock(mutex_);
    --awaiting_;
    // Listeners in TakeRoom and in Pause wait on the same condition variable, so waking just one
    // could pick a pausing listener and leave the free place unnoticed.
    changed_.notify_all();
}

bool PipeServer::Stopping() {
    const std::lock_guard lock(mutex_);
    return stopping_;
}

bool PipeServer::Pause() {
    std::unique_lock lock(mutex_);
    // wait_for gives the predicate's value: a full second without a stop yields true here, a stop
    // ends the wait early with false. A wake-up from GiveRoom does not shorten the pause.
    return !changed_.wait_for(lock, kFailurePause, [this] { return stopping_; });
}

// The answer may run later on the regenerator's thread, so this server must outlive it. Once the
// regenerator is stopping, it runs inside this call instead, so mutex_ must not be held here:
// GiveRoom locks it.
void PipeServer::HandOver(HANDLE connected) {
    regenerator_.Arrive([this, connected](const Reply &reply) {
        const auto bytes = Encode(reply);
        DWORD written = 0;
        const bool delivered = WriteFile(connected, bytes.data(), bytes.size(), &written, nullptr) &&
                               written == bytes.size();
        // The client reads what was written before the close.
        CloseHandle(connected);
        // Room is given only after the close, so the freed place never counts an instance that
        // still exists against max_instances_.
        GiveRoom();
        return delivered;
    });
}

void PipeServer::Listen(size_t index) {
    Listener &me = listeners_[index];
    HANDLE instance = INVALID_HANDLE_VALUE;
    {
        const std::lock_guard lock(mutex_);
        instance = me.listening;
    }
    for (;;) {
        if (instance == INVALID_HANDLE_VALUE) {
            // Its last instance could not be made.
            if (Stopping() || !Pause())
                return;
            instance = MakeListening(me);
            continue;
        }
        const BOOL connected = ConnectNamedPipe(instance, nullptr);
        // Read at once, before the locking below can change the thread's last error.
        const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
        {
            // Whoever clears `listening` under the lock owns the handle and closes it. If Stop()
            // was first, this thread must not touch the handle again.
            const std::lock_guard lock(mutex_);
            if (me.listening == INVALID_HANDLE_VALUE)
                return; // Stop() closed it
            me.listening = INVALID_HANDLE_VALUE;
        }
        // ERROR_PIPE_CONNECTED means that a client connected between the instance's creation and
        // this wait, which is a good connection although the call gave false.
        if (!connected && error != ERROR_PIPE_CONNECTED) {
            log_.Line("waiting for a connection failed: " + ErrorText(error));
            CloseHandle(instance);
            instance = INVALID_HANDLE_VALUE;
            continue;
        }
        // While the bound is reached this listener has nothing listening. A stop during the wait
        // closes the client's connection without a reply.
        if (!TakeRoom()) {
            CloseHandle(instance);
            return;
        }
        // The next instance before the hand-over, so the pipe keeps one while
        // this one is answered and closed.
        const HANDLE next = MakeListening(me);
        HandOver(instance);
        // If the next instance could not be made, the client is still served and the loop goes on
        // to the pause and another try.
        instance = next;
    }
}

// A second call, such as the destructor's, finds no handle to close and no thread to join.
void PipeServer::Stop() {
    std::vector<HANDLE> listening;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (Listener &l : listeners_)
            if (l.listening != INVALID_HANDLE_VALUE) {
                listening.push_back(l.listening);
                l.listening = INVALID_HANDLE_VALUE;
            }
        changed_.notify_all();
    }
    for (const HANDLE instance : listening)
        CloseHandle(instance);
    // Joined without mutex_, which the listeners need on their way out.
    for (Listener &l : listeners_)
        if (l.thread.joinable())
            l.thread.join();
}

} // namespace tobjmgr

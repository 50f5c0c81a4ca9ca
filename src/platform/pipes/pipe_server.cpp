// Local pipe servers: the pipes of this process with their instances, and the
// one thread that answers clients' opens and queries on their sockets.
#include "pipes/pipe_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "agentwire/pipe_wire.h"
#include "tobjplat/win32/files.h"
#include "tobjplat/win32/pipes.h"

namespace tobjplat::pipes {

struct Pipe {
    ~Pipe() {
        if (listener >= 0)
            close(listener);
    }
    std::string name;
    PipeFolder folder;
    int listener = -1;
    dev_t device = 0; // of the socket file, so that only our own is removed
    ino_t inode = 0;
    PipeSettings settings;
    std::vector<Instance *> instances; // in the order they were made
};

struct Instance {
    std::shared_ptr<Pipe> pipe;
    DWORD rights = 0;
    // Guarded by the service's lock.
    std::shared_ptr<Stream> client;
    bool closed = false;
    std::condition_variable changed;
};

namespace {

using Clock = std::chrono::steady_clock;

// A client that connected and has not yet said what it wants.
struct Pending {
    int fd;
    std::shared_ptr<Pipe> pipe;
    Clock::time_point deadline;
    uint8_t hello[kHelloSize];
    size_t got = 0;
};

// Clients may take this long to send their few bytes of hello.
constexpr auto kHelloLimit = std::chrono::milliseconds(kAnswerLimitMs);
// Clients kept waiting for their hello at once. A real client says its hello
// as it connects, so at the bound the one that has waited longest (an idle
// one) is turned away with a busy answer to make room for the newcomer:
// idle connections cannot shut real clients out, and none is met by silence.
constexpr size_t kMaxPending = 64;
// Connections taken from one pipe in one turn, so that a flood on one pipe
// does not starve the others.
constexpr int kAcceptsPerTurn = 16;

class Service {
public:
    DWORD Make(const std::string &root, const std::string &name, const PipeSettings &settings,
               std::shared_ptr<Instance> *made);
    void Close(const std::shared_ptr<Instance> &instance);
    DWORD Await(Instance &instance);
    DWORD Drop(Instance &instance);
    std::shared_ptr<Stream> Client(Instance &instance);

private:
    static std::string Key(const std::string &root, const std::string &name) {
        return root + '\0' + name;
    }
    DWORD Bind(const std::string &root, const std::string &name, std::shared_ptr<Pipe> *bound);
    void Run();
    void Answer(Pending &pending);
    void Wake();
    void StartLocked();
    void StopLocked();

    std::mutex lock_; // guards pipes_ and every instance's client and closed
    std::map<std::string, std::shared_ptr<Pipe>> pipes_;
    // Serialises making and removing pipes, and so the thread's start and stop;
    // the thread itself never takes it.
    std::mutex control_;
    std::thread thread_;
    int wake_ = -1;
    bool stop_ = false;
};

Service &TheService() {
    static Service *service = new Service; // never destroyed: handles may close at exit
    return *service;
}

DWORD Service::Bind(const std::string &root, const std::string &name,
                    std::shared_ptr<Pipe> *bound) {
    auto pipe = std::make_shared<Pipe>();
    pipe->name = name;
    if (const DWORD error = pipe->folder.Open(root, true); error != ERROR_SUCCESS)
        return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
    // Processes of one node that make pipes take turns, so that a stale socket
    // is judged and replaced by one of them only.
    const int turn = openat(pipe->folder.fd(), ".lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (turn < 0)
        return Win32ErrorFromErrno(errno);
    struct Release {
        int fd;
        ~Release() { close(fd); }
    } release{turn};
    while (flock(turn, LOCK_EX) != 0)
        if (errno != EINTR)
            return Win32ErrorFromErrno(errno);

    sockaddr_un address;
    socklen_t size = 0;
    pipe->folder.Address(name, &address, &size);
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return Win32ErrorFromErrno(errno);
    const int connected = connect(probe, reinterpret_cast<const sockaddr *>(&address), size);
    const int why = errno;
    close(probe);
    // Something listens (its backlog may be full): a live server of another process has it.
    if (connected == 0 || why == EAGAIN)
        return ERROR_ACCESS_DENIED;
    if (why == ECONNREFUSED || why == ENOTSOCK)
        unlinkat(pipe->folder.fd(), name.c_str(), 0); // left by a server that is gone
    else if (why != ENOENT)
        return Win32ErrorFromErrno(why);

    pipe->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (pipe->listener < 0)
        return Win32ErrorFromErrno(errno);
    if (bind(pipe->listener, reinterpret_cast<const sockaddr *>(&address), size) != 0 ||
        listen(pipe->listener, SOMAXCONN) != 0)
        return Win32ErrorFromErrno(errno);
    struct stat st;
    if (fstatat(pipe->folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Win32ErrorFromErrno(errno);
    pipe->device = st.st_dev;
    pipe->inode = st.st_ino;
    *bound = std::move(pipe);
    return ERROR_SUCCESS;
}

DWORD Service::Make(const std::string &root, const std::string &name, const PipeSettings &settings,
                    std::shared_ptr<Instance> *made) {
    std::lock_guard<std::mutex> control(control_);
    std::shared_ptr<Pipe> pipe;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = pipes_.find(Key(root, name));
        if (found != pipes_.end())
            pipe = found->second;
    }
    if (pipe) {
        const PipeSettings &first = pipe->settings;
        if (settings.first || settings.rights != first.rights ||
            settings.max_instances != first.max_instances)
            return ERROR_ACCESS_DENIED;
        std::lock_guard<std::mutex> hold(lock_);
        if (first.max_instances != PIPE_UNLIMITED_INSTANCES &&
            pipe->instances.size() >= first.max_instances)
            return ERROR_PIPE_BUSY;
    } else {
        if (const DWORD error = Bind(root, name, &pipe); error != ERROR_SUCCESS)
            return error;
        pipe->settings = settings;
        if (!thread_.joinable())
            StartLocked();
        if (!thread_.joinable()) {
            unlinkat(pipe->folder.fd(), name.c_str(), 0);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    auto instance = std::make_shared<Instance>();
    instance->pipe = pipe;
    instance->rights = settings.rights;
    {
        std::lock_guard<std::mutex> hold(lock_);
        pipes_.emplace(Key(root, name), pipe);
        pipe->instances.push_back(instance.get());
    }
    Wake();
    *made = std::move(instance);
    return ERROR_SUCCESS;
}

void Service::Close(const std::shared_ptr<Instance> &instance) {
    std::lock_guard<std::mutex> control(control_);
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        instance->closed = true;
        if (instance->client)
            instance->client->Shutdown();
        instance->client.reset();
        instance->changed.notify_all();
        Pipe &pipe = *instance->pipe;
        std::erase(pipe.instances, instance.get());
        if (pipe.instances.empty()) {
            struct stat st;
            if (fstatat(pipe.folder.fd(), pipe.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                st.st_dev == pipe.device && st.st_ino == pipe.inode)
                unlinkat(pipe.folder.fd(), pipe.name.c_str(), 0);
            std::erase_if(pipes_, [&](const auto &entry) { return entry.second.get() == &pipe; });
        }
        last = pipes_.empty();
    }
    if (last)
        StopLocked();
    else
        Wake();
}

DWORD Service::Await(Instance &instance) {
    std::unique_lock<std::mutex> hold(lock_);
    if (instance.client)
        return ERROR_PIPE_CONNECTED;
    instance.changed.wait(hold, [&] { return instance.client || instance.closed; });
    return instance.closed ? ERROR_BROKEN_PIPE : ERROR_SUCCESS;
}

DWORD Service::Drop(Instance &instance) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!instance.client)
        return ERROR_PIPE_NOT_CONNECTED;
    instance.client->Shutdown();
    instance.client.reset();
    return ERROR_SUCCESS;
}

std::shared_ptr<Stream> Service::Client(Instance &instance) {
    std::lock_guard<std::mutex> hold(lock_);
    return instance.client;
}

void Service::Wake() {
    if (wake_ < 0)
        return;
    const uint64_t one = 1;
    // A counter that is already set wakes the thread as well.
    (void)!write(wake_, &one, sizeof one);
}

void Service::StartLocked() {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        return;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void Service::StopLocked() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    Wake();
    thread_.join();
    close(wake_);
    wake_ = -1;
}

void Service::Answer(Pending &pending) {
    Kind kind = Kind::Query;
    DWORD access = 0;
    if (!DecodeHello(pending.hello, &kind, &access))
        return;
    std::lock_guard<std::mutex> hold(lock_);
    Pipe &pipe = *pending.pipe;
    if (pipe.instances.empty())
        return; // closed meanwhile: the client finds no pipe
    const auto free = std::find_if(pipe.instances.begin(), pipe.instances.end(),
                                   [](const Instance *i) { return !i->client; });
    pipes::Answer answer{ERROR_SUCCESS, pipe.settings.timeout, free != pipe.instances.end()};
    if (kind == Kind::Open) {
        // The client may use only the ways the server's data goes.
        const DWORD server = pipe.settings.rights;
        const bool reads = (access & GENERIC_READ) != 0;
        const bool writes = (access & GENERIC_WRITE) != 0;
        if ((reads && !(server & GENERIC_WRITE)) || (writes && !(server & GENERIC_READ)))
            answer.status = ERROR_ACCESS_DENIED;
        else if (!answer.free)
            answer.status = ERROR_PIPE_BUSY;
    }
    uint8_t bytes[kAnswerSize];
    EncodeAnswer(answer, bytes);
    // The answer goes before any byte of the stream, into an empty buffer.
    if (send(pending.fd, bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof bytes)
        return;
    if (kind != Kind::Open || answer.status != ERROR_SUCCESS)
        return;
    const int flags = fcntl(pending.fd, F_GETFL);
    if (flags < 0 || fcntl(pending.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return;
    (*free)->client = SocketStream(pending.fd);
    pending.fd = -1;
    (*free)->changed.notify_all();
}

// The answer to a client turned away before its hello: the pipe is busy.
void TurnAway(const Pending &pending) {
    const pipes::Answer busy{ERROR_PIPE_BUSY, pending.pipe->settings.timeout, false};
    uint8_t bytes[kAnswerSize];
    EncodeAnswer(busy, bytes);
    (void)!send(pending.fd, bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Service::Run() {
    std::vector<Pending> pending;
    std::vector<std::shared_ptr<Pipe>> pipes;
    std::vector<pollfd> fds;
    for (;;) {
        pipes.clear();
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stop_)
                break;
            for (const auto &entry : pipes_)
                pipes.push_back(entry.second);
        }
        fds.clear();
        fds.push_back({wake_, POLLIN, 0});
        for (const auto &pipe : pipes)
            fds.push_back({pipe->listener, POLLIN, 0});
        Clock::time_point nearest = Clock::time_point::max();
        for (const Pending &p : pending) {
            fds.push_back({p.fd, POLLIN, 0});
            nearest = std::min(nearest, p.deadline);
        }
        int timeout = -1;
        if (!pending.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now());
            timeout = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, kAnswerLimitMs));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(wake_, &count, sizeof count);
        }
        const size_t known = pending.size();
        for (size_t i = 0; i < known; ++i) {
            Pending &p = pending[i];
            if (fds[1 + pipes.size() + i].revents == 0)
                continue;
            const ssize_t n = recv(p.fd, p.hello + p.got, kHelloSize - p.got, MSG_DONTWAIT);
            if (n > 0)
                p.got += static_cast<size_t>(n);
            if (p.got == kHelloSize)
                Answer(p);
            if (n == 0 || p.got == kHelloSize || (n < 0 && errno != EAGAIN && errno != EINTR))
                p.deadline = Clock::time_point::min(); // done with it
        }
        // Those answered, gone or out of time go first, so that what is left
        // is in order of arrival, the longest waiting in front.
        const Clock::time_point now = Clock::now();
        std::erase_if(pending, [now](Pending &p) {
            if (p.deadline > now)
                return false;
            if (p.fd >= 0)
                close(p.fd);
            return true;
        });
        for (size_t i = 0; i < pipes.size(); ++i) {
            if (!(fds[1 + i].revents & POLLIN))
                continue;
            for (int k = 0; k < kAcceptsPerTurn; ++k) {
                const int fd = accept4(pipes[i]->listener, nullptr, nullptr,
                                       SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                if (pending.size() >= kMaxPending) {
                    TurnAway(pending.front());
                    close(pending.front().fd);
                    pending.erase(pending.begin());
                }
                pending.push_back(Pending{fd, pipes[i], Clock::now() + kHelloLimit, {}, 0});
            }
        }
    }
    for (Pending &p : pending)
        if (p.fd >= 0)
            close(p.fd);
}

} // namespace

DWORD MakeInstance(const std::string &root, const std::string &name, const PipeSettings &settings,
                   std::shared_ptr<Instance> *made) {
    return TheService().Make(root, name, settings, made);
}

void CloseInstance(const std::shared_ptr<Instance> &instance) { TheService().Close(instance); }

DWORD AwaitClient(Instance &instance) { return TheService().Await(instance); }

DWORD DropClient(Instance &instance) { return TheService().Drop(instance); }

std::shared_ptr<Stream> ClientStream(Instance &instance) { return TheService().Client(instance); }

DWORD InstanceRights(const Instance &instance) { return instance.rights; }

} // namespace tobjplat::pipes

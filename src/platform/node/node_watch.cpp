// The watch on a node's database file: inotify events raised as a signal aimed
// at the watching thread, counted by the signal's handler.
#include "node/node_watch.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tobjplat::db {
namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free, "counted in a signal handler");

std::atomic<uint64_t> g_events{0};

void CountEvent(int, siginfo_t *, void *) { g_events.fetch_add(1, std::memory_order_relaxed); }

// Takes the signal for the watch unless someone else already handles it;
// true when its handler is ours. Restarting calls keeps the signal from
// failing the program's own calls with EINTR where the system can restart them.
bool HandlerInstalled() {
    static std::mutex lock;
    static bool ours = false;
    const std::lock_guard<std::mutex> hold(lock);
    if (ours)
        return true;
    struct sigaction old {};
    if (sigaction(NodeWatch::Signal(), nullptr, &old) != 0)
        return false;
    if ((old.sa_flags & SA_SIGINFO) != 0 && old.sa_sigaction == CountEvent)
        return ours = true; // installed before a fork() or by an earlier copy of this state
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
        return false;
    struct sigaction action {};
    action.sa_sigaction = CountEvent;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ours = sigaction(NodeWatch::Signal(), &action, nullptr) == 0;
}

// The handler is still ours: a program may take the signal for itself later.
bool HandlerStillOurs() {
    struct sigaction now {};
    return sigaction(NodeWatch::Signal(), nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
           now.sa_sigaction == CountEvent;
}

bool ThreadTakesSignal() {
    sigset_t blocked;
    return pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
           sigismember(&blocked, NodeWatch::Signal()) == 0;
}

// Unlinking the file changes its link count, and so does a rename over it
// (IN_ATTRIB); a rename of it or of the root is IN_MOVE_SELF; whatever is
// renamed into the root (over the file, say) is IN_MOVED_TO there.
constexpr uint32_t kFileEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kRootEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_MOVED_TO;

} // namespace

std::atomic<uint64_t> &NodeWatch::Events() { return g_events; }

bool NodeWatch::Start(const std::string &root, const std::string &db_path) {
    Stop();
    if (!HandlerInstalled() || !ThreadTakesSignal())
        return false;
    seen_ = g_events.load();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return false;
    f_owner_ex owner{F_OWNER_TID, gettid()};
    const bool watching = inotify_add_watch(fd_, db_path.c_str(), kFileEvents) >= 0 &&
                          inotify_add_watch(fd_, root.c_str(), kRootEvents) >= 0 &&
                          fcntl(fd_, F_SETSIG, Signal()) == 0 &&
                          fcntl(fd_, F_SETOWN_EX, &owner) == 0 &&
                          fcntl(fd_, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
    if (!watching) {
        Stop();
        return false;
    }
    return true;
}

void NodeWatch::Stop() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool NodeWatch::Rearm() {
    if (fd_ < 0)
        return false;
    if (!ThreadTakesSignal() || !HandlerStillOurs()) {
        Stop();
        return false;
    }
    seen_ = g_events.load();
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = read(fd_, events, sizeof events);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        return true;
    }
}

} // namespace tobjplat::db

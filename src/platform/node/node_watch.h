// Tells a thread, without a system call, that nothing has happened to its
// node's database file since it last looked by the path: no unlink, no rename
// of it or over it, no move of the root folder. The kernel reports such events
// through an inotify instance of the thread's own, which raises a real-time
// signal (kSignal) aimed at that thread alone; the signal's handler counts it.
// A signal aimed at a thread reaches it before that thread's next instruction
// after any system call, so a change made before the thread's call began
// (by this thread, or by another process it has heard from since) is always
// counted by then.
//
// The quick way is not there (Start() gives false, and the caller looks each
// time) when inotify or the signal can't be had: another handler on Signal(),
// or the thread blocks it. A thread that blocks the signal after its watch
// began, or a program that takes the signal for itself later, is found at the
// thread's next look by the path (node/machine_db.cpp: at most a tick
// later) and looks each time from then on.
//
// Each thread that uses a node holds one inotify instance (two watches) while
// it keeps its connection; when the user's instances run out, that thread
// looks by the path at every call.
//
// The signal comes only when the node's database or root is unlinked or
// renamed (or its attributes change): a blocking call of the program may then
// return EINTR once where the system does not restart it. Should the kernel
// fail to queue it (the user's limit of pending signals reached), it sends
// SIGIO instead, as for any F_SETSIG descriptor.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace tobjplat::db {

class NodeWatch {
public:
    // The signal the layer takes for the watch, when nobody else handles it.
    static int Signal() { return SIGRTMAX - 7; }

    NodeWatch() = default;
    NodeWatch(const NodeWatch &) = delete;
    NodeWatch &operator=(const NodeWatch &) = delete;
    ~NodeWatch() { Stop(); }

    // Watches the database file `db_path` and the folder `root` for the
    // calling thread; what happens from the start of this call on is counted.
    // False, with no watch, when the quick way is not there.
    bool Start(const std::string &root, const std::string &db_path);
    void Stop();

    // True while the watch runs and nothing watched happened since Start or
    // the last Rearm.
    bool Running() const { return fd_ >= 0; }
    bool Quiet() const {
        return fd_ >= 0 && Events().load(std::memory_order_relaxed) == seen_;
    }
    // Called right before the caller looks by the path: takes the count and
    // drops the events read so far, so that whatever comes after the look is
    // counted anew. False (and the watch stopped) when the thread now blocks
    // the signal.
    bool Rearm();

private:
    static std::atomic<uint64_t> &Events();

    int fd_ = -1;
    uint64_t seen_ = 0;
};

} // namespace tobjplat::db

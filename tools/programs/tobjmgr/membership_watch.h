// Corosync's membership as this node's Corosync sees it, followed through the
// quorum service's change notifications. When the membership grows (a node
// joined, or this node, cut off and alone, rejoined the others) the node may
// have missed a notification pass meanwhile, or another node may have: the
// watch says so, and the service regenerates. A member that leaves needs no
// regeneration. When Corosync is not there, or goes, the watch tries again
// every second; the first membership after a new connection counts as a
// rejoin when it holds a node that the last one did not.
//
// Plain C++ with the system's socket headers behind it: no <windows.h> here.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace tobjmgr {

class MembershipWatch {
public:
    // `grew` is called on the watch's thread with what happened ("node 3
    // joined", "this node rejoined 4 nodes"); `log` for its own events.
    MembershipWatch(std::function<void(const std::string &what)> grew,
                    std::function<void(const std::string &line)> log);
    ~MembershipWatch();
    MembershipWatch(const MembershipWatch &) = delete;
    MembershipWatch &operator=(const MembershipWatch &) = delete;

    // Starts the thread; false with *why when it can't.
    bool Start(std::string *why);
    // Ends the thread; idempotent.
    void Stop();

private:
    void Run();

    std::function<void(const std::string &)> grew_;
    std::function<void(const std::string &)> log_;
    int stop_fd_ = -1;
    std::thread thread_;
};

} // namespace tobjmgr

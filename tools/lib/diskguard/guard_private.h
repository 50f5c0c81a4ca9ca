// The two kinds of disk guard behind Take(), and the order of a closed process
// group as its members see it. Plain C++: the Corosync side includes the
// system's socket headers, which stand beside the platform's <windows.h> only
// in files of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskguard/disk_guard.h"

namespace diskguard {

using Clock = std::chrono::steady_clock;

// The closed process group of the guard: one for all shared disks of a
// cluster, since one write (a name's check, a regeneration) spans every disk.
inline constexpr char kGroupName[] = "tobj-disk-guard";

// A place in the group `group`, waited for at most `limit`.
Taken TakeGroupPlace(const std::string &group, std::chrono::milliseconds limit, const Waiting &waiting);

// An exclusive flock of each of `paths` (the node's disks), waited for at most
// `limit`. Paths that can't be opened are passed over: no write reaches them.
Taken TakeDiskLocks(const std::vector<std::string> &paths, std::chrono::milliseconds limit,
                    const Waiting &waiting);

// "not had within 30 s" (or "within 500 ms").
std::string NotHadWithin(std::chrono::milliseconds limit);

// A member of a closed process group: a process on a node.
struct Member {
    uint32_t node = 0;
    uint32_t pid = 0;
    bool operator==(const Member &) const = default;
};

// Why a member is in a change's joined or left list (CPG's reasons).
enum class Reason { Join, Leave, NodeDown, NodeUp, ProcDown, Other };

struct Moved {
    Member who;
    Reason reason = Reason::Other;
};

// The group's order as one member sees it, from the configuration changes it
// is told, which every member is told in the same order. At its own join a
// member finds every member that joined before it in the member list: those
// are ahead of it, and each leaves the line when it leaves the group. Members
// that join later stand behind it. When partitions merge, the members of the
// other side come in as joined for NodeUp: their places are not known, so
// they count as ahead, and a member that does not hold the guard yet should
// join again (merged()) to take a place in the one order of the merged group.
// `self` is this process as Corosync knows it: its node and its pid, which a
// Corosync in another pid namespace knows by another number.
class JoinQueue {
public:
    explicit JoinQueue(Member self) : self_(self) {}

    void Apply(const std::vector<Member> &members, const std::vector<Moved> &left,
               const std::vector<Moved> &joined);

    bool joined() const { return joined_; }
    // Joined, and no member ahead is left.
    bool first() const { return joined_ && !lost_ && ahead_.empty(); }
    // This member itself was told it left: its place is gone.
    bool lost() const { return lost_; }
    bool merged() const { return merged_; }
    // Oldest first.
    const std::vector<Member> &ahead() const { return ahead_; }

private:
    Member self_;
    bool joined_ = false;
    bool lost_ = false;
    bool merged_ = false;
    std::vector<Member> ahead_;
};

} // namespace diskguard

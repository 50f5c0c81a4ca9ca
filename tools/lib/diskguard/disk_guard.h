// The disk guard: what the package's own writers (tobj, tobjmgr) hold around
// each write to a shared disk's tables and stamps, so that two of them never
// read-modify-write the same sectors, nor check and give a name, at once.
//
// On a node whose membership is Corosync's, the guard is cluster-wide: a place
// in a Corosync closed process group, whose members stand in the order in which
// they joined it on every node (CPG delivers joins and leaves in one total
// order). A member holds the guard once every member that joined before it has
// left and its node is quorate. A process that ends, or whose node drops out
// of the membership, leaves the group and with it its place. On any other node
// (the static node list, or no cluster at all) the guard is host-local: an
// exclusive flock(2) of every disk of the node's disk table, taken in one order
// on every node of the host.
//
// The library takes no guard: a writer outside the package is not held back,
// which is why `tobj name` also checks after its own write.
//
// A guard is held by one process for one write at a time; it is not
// re-entrant, so a process that holds it must not wait for another process
// that asks for it (the link manager that a notification reaches, a tobj
// command run under `tobj guard`).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace diskguard {

// The longest a command waits for the guard by default.
inline constexpr std::chrono::seconds kDefaultWait{30};

// Told about once a second while a taker waits: what it waits for
// ("held by pid 812 on node 2, 1 more before this one") and for how long so far.
using Waiting = std::function<void(const std::string &what, std::chrono::seconds waited)>;

// A guard held: released when the object goes.
class Guard {
public:
    virtual ~Guard() = default;
};

struct Taken {
    std::unique_ptr<Guard> guard; // null when it was not taken
    std::string why;              // then why, in one line
};

// Takes the guard of the node at TOBJ_MACHINE, waiting at most `limit`.
Taken Take(std::chrono::milliseconds limit = kDefaultWait, const Waiting &waiting = {});

// For a process that takes the guard again and again (a service): from now
// on, while it holds a cluster-wide guard, the Corosync connection of its next
// take is opened ahead, so that the next take only joins.
void PrepareEachNextTake();

// What kind of guard this node takes, in a few words, for messages: "the
// cluster-wide disk guard (Corosync)" or "the host-local disk locks".
std::string KindOfNode();

} // namespace diskguard

// The order of a closed process group, kept from its configuration changes.
#include <algorithm>

#include "diskguard/guard_private.h"

namespace diskguard {
namespace {

bool Holds(const std::vector<Moved> &list, const Member &m) {
    return std::any_of(list.begin(), list.end(), [&m](const Moved &x) { return x.who == m; });
}

} // namespace

void JoinQueue::Apply(const std::vector<Member> &members, const std::vector<Moved> &left,
                      const std::vector<Moved> &joined) {
    if (!joined_) {
        // Changes from before this member's own join do not reach it; the
        // first that names it joined lists everyone who came before. Corosync
        // knows a process by its pid in Corosync's own pid namespace: the one
        // member of this node that a first change names joined is this one.
        if (!Holds(joined, self_)) {
            if (joined.size() != 1 || joined[0].who.node != self_.node)
                return;
            self_ = joined[0].who;
        }
        joined_ = true;
        for (const Member &m : members)
            if (!(m == self_))
                ahead_.push_back(m);
        merged_ = std::any_of(joined.begin(), joined.end(), [this](const Moved &x) {
            return x.reason == Reason::NodeUp && !(x.who == self_);
        });
        return;
    }
    if (Holds(left, self_))
        lost_ = true;
    // Whoever is no longer a member is out of the line, also when a change
    // that said so was not seen.
    std::erase_if(ahead_, [&](const Member &m) {
        return Holds(left, m) || std::find(members.begin(), members.end(), m) == members.end();
    });
    for (const Moved &x : joined) {
        if (x.reason != Reason::NodeUp || x.who == self_)
            continue;
        if (std::find(ahead_.begin(), ahead_.end(), x.who) == ahead_.end())
            ahead_.push_back(x.who);
        merged_ = true;
    }
}

} // namespace diskguard

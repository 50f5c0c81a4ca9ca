// Local clients that connect to the socket of a node's pipe and never say what
// they want, as an idle or hostile process of the node can. Apart from the
// fixture: the host's socket headers do not share a unit with the platform's
// Windows Sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mgrtest {

class IdleClients {
public:
    // `count` connections to pipe `name` (its socket's folded name) of the node at `root`.
    IdleClients(const std::string &root, const std::string &name, size_t count);
    ~IdleClients();
    IdleClients(const IdleClients &) = delete;
    IdleClients &operator=(const IdleClients &) = delete;

    size_t connected() const { return fds_.size(); }
    // The status of each answer the server has sent so far (to those it
    // turned away); a connection closed without a whole answer gives
    // kClosedWithoutAnswer.
    std::vector<uint32_t> Answers() const;

    static constexpr uint32_t kClosedWithoutAnswer = 0xFFFFFFFFu;

private:
    std::vector<int> fds_;
};

} // namespace mgrtest

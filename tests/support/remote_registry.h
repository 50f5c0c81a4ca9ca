// Answering machines without agents: RegConnectRegistryA of the test program
// answers for the machine names that a test declares, and hands every other
// call on to the platform's own (the next definition). A declared machine's
// registry is this node's, reached through a handle of its own, so the tests
// see whether the reader closes every connection it makes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace clustertest {

class RemoteMachines {
public:
    explicit RemoteMachines(std::vector<std::string> answering);
    ~RemoteMachines();
    RemoteMachines(const RemoteMachines &) = delete;
    RemoteMachines &operator=(const RemoteMachines &) = delete;

    // Connections made so far, and how many of them are still open.
    unsigned made() const;
    unsigned open() const;
};

} // namespace clustertest

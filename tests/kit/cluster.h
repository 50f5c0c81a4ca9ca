// The tools' cluster builder (testbed/cluster.h) as the tests use it: names
// that hold this process's pid ("tk<pid>x<n>", so concurrent test processes
// never share one; Start first removes what an earlier run with a pid that is
// gone left behind), the tobj program of this build, a fresh temporary folder,
// and a tear-down when the object goes, also when the test failed (whose files
// then stay, and their place is printed).
#pragma once

#include "testbed/cluster.h"
#include "kit/process.h"

namespace kit {

using testbed::ClusterNode;
using testbed::FindProgram;

class Cluster : public testbed::Cluster {
public:
    using Mode = testbed::Cluster::Mode;
    // The test's choices; the rest is the kit's.
    struct Options {
        Mode mode = Mode::Loopback;
        int nodes = 3;
        bool corosync = true; // namespaced: start each node's Corosync
        std::chrono::seconds form_limit{30}; // namespaced: for membership
    };

    explicit Cluster(Options options);
    ~Cluster();

    // Removes the leftovers of dead test runs (namespaced), then sets up.
    bool Start(std::string *why);
    // Tears down; the files stay when the test failed. Idempotent.
    void TearDown();

private:
    bool namespaced_;
    bool torn_down_ = false;
};

} // namespace kit

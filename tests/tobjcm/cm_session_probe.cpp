// Follows a node's Corosync membership from one process, as a long-lived user
// of the cluster manager does: a query every 50 ms through one session, each
// change of what it sees (the member count, or "down" for a failed query)
// printed on a line of its own. It waits for the STATEs in their order (others
// may come between them), marks reaching the n-th by the file STEPS_DIR/<n>,
// and ends once it reached them all (exit 0), or after 60 s (exit 1).
//   tobj_cm_session_probe STEPS_DIR STATE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "cm_private.h"

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    const std::string steps = argv[1];
    const int states = argc - 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string seen;
    int reached = 0;
    while (reached < states && std::chrono::steady_clock::now() < deadline) {
        tobjcm::Membership membership;
        tobjcm::Cause why;
        const std::string now = tobjcm::ReadCorosyncMembership(&membership, &why)
                                    ? std::to_string(membership.members.size())
                                    : "down";
        if (now != seen) {
            seen = now;
            std::printf("%s\n", now.c_str());
            std::fflush(stdout);
            if (now == argv[2 + reached])
                std::ofstream(steps + "/" + std::to_string(++reached)) << now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return reached == states ? 0 : 1;
}

// tobj guard on a node whose guard is host-local: the program runs under the
// locks, and the Corosync client libraries, which only the cluster-wide guard
// needs, are not loaded into tobj for it (nor for any command that takes no
// cluster-wide guard: they cost every run its start-up).
#include <gtest/gtest.h>

#include "tool_test.h"

namespace tooltest {
namespace {

using GuardCommand = ToolTest;

TEST_F(GuardCommand, HostLocalGuardRunsTheProgramWithoutCorosyncLoaded) {
    // The program's parent is tobj, holding the guard while it runs.
    const ToolRun run = Tobj({"guard", "--", "sh", "-c",
                              "grep -q 'libcpg\\|libquorum\\|libqb' /proc/$PPID/maps && echo loaded || echo not-loaded; "
                              "exit 3"});
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(run.out, "not-loaded\n") << run.err;
}

} // namespace
} // namespace tooltest

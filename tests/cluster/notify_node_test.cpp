// NotifyNode's wait for the link manager's reply is bounded by the time that
// passed, not by the pauses it made: a look at the pipe that takes long (as a
// remote one may) does not stretch it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "cluster/node_table.h"
#include "interposed_calls.h"
#include "kit/machine_test.h"
#include "pipe_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using nodetest::PipeServer;

// Longer than any pause between looks: each look then costs more than the
// pauses count, which a bound by the pauses would not see.
constexpr DWORD kSlowLookMs = 50;

using NotifyNodeWait = kit::MachineTest;

TEST_F(NotifyNodeWait, SlowLooksAtASilentServerEndWithinTheBound) {
    struct Case {
        const char *what;
        PipeServer::Reply reply;
        std::chrono::milliseconds at_least;
        std::chrono::milliseconds below;
    };
    const auto bound = std::chrono::milliseconds(kNodeReplyWaitMs);
    for (const Case c : {Case{"a server that answers", PipeServer::Reply::Byte, {}, bound / 4},
                         Case{"a server that never answers", PipeServer::Reply::Nothing, bound,
                              bound + std::chrono::milliseconds(600)}}) {
        SCOPED_TRACE(c.what);
        PipeServer server(c.reply);
        ASSERT_TRUE(server.ok()) << server.error();
        const linktest::SlowPeeks slow(kSlowLookMs);
        const Clock::time_point begun = Clock::now();
        EXPECT_EQ(NotifyNode("."), 1);
        const auto took = Clock::now() - begun;
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
        EXPECT_EQ(server.Connections().size(), 1u);
    }
}

// A reply that comes some milliseconds after the open (a link manager answers
// once its regeneration is made) is read within about a look's pause of its
// coming: every pause beyond that lengthens the whole pass by as much, node
// after node. The least of a few exchanges, so that one slow wake-up of a
// loaded machine does not decide it.
TEST_F(NotifyNodeWait, ALateReplyIsReadSoonAfterItComes) {
    constexpr int kTries = 3;
    const auto late = std::chrono::milliseconds(PipeServer::kLateReplyMs);
    auto least = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < kTries; ++i) {
        PipeServer server(PipeServer::Reply::Late);
        ASSERT_TRUE(server.ok()) << server.error();
        const Clock::time_point begun = Clock::now();
        EXPECT_EQ(NotifyNode("."), 1);
        const auto took = Clock::now() - begun;
        EXPECT_GE(took, late);
        least = std::min(least, took - late);
    }
    EXPECT_LT(least, std::chrono::milliseconds(5))
        << std::chrono::duration_cast<std::chrono::microseconds>(least).count() << " us after the reply";
}

} // namespace

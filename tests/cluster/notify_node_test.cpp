// NotifyNode reads the link manager's reply once, without looking at the pipe
// in between: a server that answers is done with as soon as its byte is
// there, and one that never answers holds the read for the pipe's default
// time-out, the bound that the platform gives a client's read.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

#include "cluster/node_table.h"
#include "kit/machine_test.h"
#include "pipe_server.h"
#include "testing/fault.h"

namespace {

using Clock = std::chrono::steady_clock;
using nodetest::PipeServer;
using tobjplat::fault::Fn;

// The default time-out that the stand-in server gives its pipe.
constexpr std::chrono::milliseconds kPipeTimeOut{2000};

using NotifyNodeRead = kit::MachineTest;

TEST_F(NotifyNodeRead, OneReadEndsAtTheReplyOrAtThePipesTimeOut) {
    struct Case {
        const char *what;
        PipeServer::Reply reply;
        std::chrono::milliseconds at_least;
        std::chrono::milliseconds below;
    };
    for (const Case c : {Case{"a server that answers", PipeServer::Reply::Byte, {}, kPipeTimeOut / 4},
                         Case{"a server that never answers", PipeServer::Reply::Nothing, kPipeTimeOut,
                              kPipeTimeOut + std::chrono::milliseconds(600)}}) {
        SCOPED_TRACE(c.what);
        PipeServer server(c.reply);
        ASSERT_TRUE(server.ok()) << server.error();
        tobjplat::fault::Clear();
        const Clock::time_point begun = Clock::now();
        EXPECT_EQ(NotifyNode("."), 1);
        const auto took = Clock::now() - begun;
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
        EXPECT_EQ(tobjplat::fault::Calls(Fn::PeekNamedPipe), 0u);
        EXPECT_EQ(server.Connections().size(), 1u);
    }
}

} // namespace

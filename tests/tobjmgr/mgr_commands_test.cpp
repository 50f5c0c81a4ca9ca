// tobj mgr start|stop|status, as an operator runs them.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "mgr_fixture.h"

namespace mgrtest {
namespace {

using MgrCommands = MgrTest;
using Json = nlohmann::json;

// Parsing without exceptions turns bad output into a test failure that shows both streams, instead
// of a throw that would hide them.
Json Parsed(const testbed::ProgramRun &run) {
    const Json json = Json::parse(run.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << run.out << run.err;
    return json;
}

TEST_F(MgrCommands, StartStatusAndStopFollowTheService) {
    const std::string pid_file = root() + "/run/tobjmgr.pid";
    testbed::ProgramRun run = Tobj({"mgr", "status"});
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(run.out, "tobjmgr is not running\n");
    run = Tobj({"mgr", "status", "--json"});
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(Parsed(run), (Json{{"program", "tobjmgr"}, {"running", false}}));

    run = Tobj({"mgr", "start", "--instances", "3", "--pipe-timeout", "700"});
    ASSERT_EQ(run.code, 0) << run.err;
    long pid = 0;
    // pid stays 0 when the file is missing or holds no number, so the next check also proves that
    // the file is there once start has returned.
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testbed::IsLive(pid));
    EXPECT_EQ(run.out, "tobjmgr started (pid " + std::to_string(pid) + "), serving \\\\.\\pipe\\TOBJMgr\n");

    run = Tobj({"mgr", "start"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("tobjmgr already runs for this node (pid " + std::to_string(pid) + ")"),
              std::string::npos)
        << run.err;

    Stamp(1, "VIA-TOOL");
    // Waiting for the first regeneration keeps the client from being folded into it. The client
    // then gets regeneration 2, and the counts checked below (2 regenerations, 1 connection) are
    // certain.
    ASSERT_TRUE(LogShows("regeneration 1: ")) << ServiceLog();
    Client client;
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Read().has_value());
    EXPECT_EQ(Target("VIA-TOOL"), DevicePath(1));
    // The reply alone does not show that the service has logged regeneration 2, so the log is
    // awaited before status is asked for its figures.
    ASSERT_TRUE(LogShows("regeneration 2: ")) << ServiceLog();

    run = Tobj({"mgr", "status", "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    const Json status = Parsed(run);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["pid"], pid);
    EXPECT_EQ(status["pipe"], "\\\\.\\pipe\\TOBJMgr");
    EXPECT_EQ(status["instances"], 3);
    EXPECT_EQ(status["pipe_timeout_ms"], 700);
    EXPECT_EQ(status["regenerations"], 2);
    EXPECT_EQ(status["connections"], 1);
    EXPECT_EQ(status["last_status"], "regenerated");
    EXPECT_EQ(status["last_links"], 1);
    run = Tobj({"mgr", "status"});
    EXPECT_EQ(run.out, "tobjmgr is running (pid " + std::to_string(pid) +
                           "), serving \\\\.\\pipe\\TOBJMgr; 2 regenerations, 1 connection answered\n");

    run = Tobj({"mgr", "stop"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "tobjmgr stopped (pid " + std::to_string(pid) + ")\n");
    EXPECT_FALSE(std::filesystem::exists(pid_file));
    EXPECT_FALSE(testbed::IsLive(pid));
    EXPECT_NE(ServiceLog().find("stopped after 2 regenerations, 1 connection answered"),
              std::string::npos)
        << ServiceLog();

    // Stopping what does not run counts as success: code 0 with a null "stopped", whereas status
    // answers 3 in the same state.
    run = Tobj({"mgr", "stop", "--json"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(Parsed(run)["stopped"], nullptr);
    run = Tobj({"mgr", "status"});
    EXPECT_EQ(run.code, 3);
}

TEST_F(MgrCommands, AStalePidFileIsNoService) {
    std::filesystem::create_directories(root() + "/run");
    // Our own pid: a live process, but not the service.
    std::ofstream(root() + "/run/tobjmgr.pid") << getpid() << "\n";
    // The recorded pid is live, so a check for life alone would report a running service here;
    // code 3 shows that the process itself is told apart.
    testbed::ProgramRun run = Tobj({"mgr", "status"});
    EXPECT_EQ(run.code, 3);
    run = Tobj({"mgr", "stop"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "tobjmgr is not running (removed a stale pid file)\n");
    EXPECT_FALSE(std::filesystem::exists(root() + "/run/tobjmgr.pid"));
    // Signal 0 delivers nothing and only asks whether the process exists. The file named this very
    // test, which stop must not have ended.
    EXPECT_EQ(kill(getpid(), 0), 0);
    run = Tobj({"mgr", "start", "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    const Json started = Parsed(run);
    EXPECT_EQ(started["program"], "tobjmgr");
    EXPECT_GT(started["pid"].get<long>(), 0);
    // Started without options, the service reports its defaults: 16 instances and a time-out of
    // 5000 ms.
    EXPECT_EQ(started["instances"], 16);
    EXPECT_EQ(started["pipe_timeout_ms"], 5000);
}

} // namespace
} // namespace mgrtest

// tobj node start|stop|status, and tobj reg get --remote, as an operator runs them.
#include "tobjplat/win32/network.h"
#include "tobjplat/win32/registry.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agent_fixture.h"
#include "kit/notify_socket.h"
#include "tobjplat/node/node_network.h"

namespace agenttest {
namespace {

using NodeCommands = AgentTest;

// Gives 0 when there is no pid file, because the failed read leaves pid as it was.
long PidIn(const std::string &root) {
    long pid = 0;
    std::ifstream(root + "/run/tobjnode.pid") >> pid;
    return pid;
}

// One agent is followed through its whole life, each step building on the one before. The exit
// codes are part of the interface: status gives 3 when nothing runs, a second start gives 1, and
// stop gives 0 even with nothing to stop.
TEST_F(NodeCommands, StartStatusAndStopFollowTheAgent) {
    const std::string root = node(1).root;
    kit::ProgramRun run = cluster().TobjOn(1, {"node", "status"});
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_EQ(run.out, "tobjnode is not running\n");

    run = cluster().TobjOn(1, {"node", "start"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Read right after the command returns, without waiting: `node start` must not come back
    // before the pid file is written.
    const long pid = PidIn(root);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(kit::IsLive(pid));
    const std::string where = "127.0.1.2:" + std::to_string(port());
    EXPECT_EQ(run.out, "tobjnode started (pid " + std::to_string(pid) + "), listening on " + where + "\n");

    run = cluster().TobjOn(1, {"node", "status"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "tobjnode is running (pid " + std::to_string(pid) + "), listening on " + where + "\n");

    run = cluster().TobjOn(1, {"node", "start"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("already runs for this node (pid " + std::to_string(pid) + ")"),
              std::string::npos)
        << run.err;

    run = cluster().TobjOn(1, {"node", "stop"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "tobjnode stopped (pid " + std::to_string(pid) + ")\n");
    // Checked without waiting as well, so `node stop` has to return after the process has ended
    // and its file is gone.
    EXPECT_FALSE(std::filesystem::exists(root + "/run/tobjnode.pid"));
    EXPECT_FALSE(kit::IsLive(pid)) << "the agent is gone";
    EXPECT_TRUE(LogShows("stopped"));

    run = cluster().TobjOn(1, {"node", "stop"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "tobjnode is not running\n");
}

// Run by systemd (Type=notify), the agent says READY=1 once it listens and
// STOPPING=1 on SIGTERM; started by `tobj node start`, it tells its starter
// only, even when tobj itself runs under a notifying service.
TEST_F(NodeCommands, TheAgentTellsSystemdOnlyWhenSystemdStartedIt) {
    constexpr auto kLimit = std::chrono::seconds(10);
    kit::NotifySocket systemd;
    ASSERT_TRUE(systemd.open());
    // Declared before the first run and held to the end of the test, so that both ways of starting
    // the agent happen within its scope.
    const kit::NotifySocketInEnvironment notify(systemd);
    kit::ProgramRun run = cluster().TobjOn(1, {"node", "start"});
    ASSERT_EQ(run.code, 0) << run.err;
    run = cluster().TobjOn(1, {"node", "stop"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Checked after the stop, so it covers the messages of start and of shutdown alike. gtest
    // evaluates the streamed text on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(systemd.Received().empty()) << systemd.Received().front();

    // Starts the agent's program itself, with no `tobj node start` between, as a service manager
    // would.
    kit::BackgroundProgram agent({TOBJNODE_PATH, "--machine", node(1).root});
    ASSERT_TRUE(agent.started());
    const std::string ready = systemd.WaitFor("READY=1", kLimit);
    // The address and port must come in the same message as READY=1, since only the text returned
    // by that wait is searched.
    EXPECT_NE(ready.find("STATUS=ready 127.0.1.2 " + std::to_string(port())), std::string::npos)
        << ready << agent.Finish(std::chrono::seconds(0)).err;
    kill(agent.pid(), SIGTERM);
    EXPECT_NE(systemd.WaitFor("STOPPING=1", kLimit), "");
    EXPECT_EQ(agent.Finish(kLimit).code, 0);
}

TEST_F(NodeCommands, AStalePidFileIsNoAgent) {
    const std::string root = node(1).root;
    // No agent has been started on this node by the test, so the folder may not exist yet.
    std::filesystem::create_directories(root + "/run");
    // Our own pid: a live process, but no agent.
    std::ofstream(root + "/run/tobjnode.pid") << getpid() << "\n";
    kit::ProgramRun run = cluster().TobjOn(1, {"node", "status"});
    EXPECT_EQ(run.code, 3);
    run = cluster().TobjOn(1, {"node", "stop"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "tobjnode is not running (removed a stale pid file)\n");
    // The file has to go for the fixture's sake too: with our own pid still in it, StopAgent would
    // send SIGTERM to this test process in TearDown.
    EXPECT_FALSE(std::filesystem::exists(root + "/run/tobjnode.pid"));
    // Signal 0 delivers nothing and just asks whether the process exists. Had `node stop`
    // signalled the pid it found, the test would have ended before this line.
    EXPECT_EQ(kill(getpid(), 0), 0);
    run = cluster().TobjOn(1, {"node", "start"});
    EXPECT_EQ(run.code, 0) << run.err;
}

TEST_F(NodeCommands, StartFailsWithTheAgentsReason) {
    const std::string root = node(1).root;
    struct Case {
        const char *what;
        std::function<void()> spoil;
        const char *reason;
    };
    // The cases build on each other, as nothing is restored between them. The missing address
    // comes last because it is reported even though the key is still too short; placed earlier, it
    // would hide the reasons of the cases after it.
    const std::vector<Case> cases = {
        {"key readable by others", [&] { chmod((root + "/cluster.key").c_str(), 0644); },
         "may be read by others than its owner"},
        {"no key", [&] { std::filesystem::remove(root + "/cluster.key"); }, "cannot open"},
        {"short key",
         [&] {
             std::ofstream(root + "/cluster.key", std::ios::trunc) << "short";
             // The new file would otherwise get its mode from the umask and could fail as readable
             // by others, before its length of 5 bytes matters.
             chmod((root + "/cluster.key").c_str(), 0600);
         },
         "is not a key file of 32 bytes"},
        {"no address", [&] {
             // The value has to be deleted with node2 as the machine; outside OnNode the call
             // would strip node1's address.
             OnNode(1, [] {
                 HKEY key = nullptr;
                 RegOpenKeyExA(HKEY_LOCAL_MACHINE, tobjplat::kNetworkKey, 0, KEY_ALL_ACCESS, &key);
                 RegDeleteValueA(key, "Address");
                 RegCloseKey(key);
             });
         }, "the node has no address"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        const kit::ProgramRun run = cluster().TobjOn(1, {"node", "start"});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("tobjnode did not start: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // A failed start must leave no pid file, or the next command would find a stale one.
        EXPECT_FALSE(std::filesystem::exists(root + "/run/tobjnode.pid"));
    }
    EXPECT_EQ(AgentLog().find(std::string(32, '\0')), std::string::npos);
}

TEST_F(NodeCommands, StartFailsWhenThePortIsTaken) {
    StartAgent();
    // node1 has the same port; its address is free, so take node2's place instead:
    // a second root on node2's address.
    SetValue(0, tobjplat::kNetworkKey, "Address", REG_SZ, {'1', '2', '7', '.', '0', '.', '1', '.', '2', 0});
    const kit::ProgramRun run = cluster().TobjOn(0, {"node", "start"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("cannot listen on 127.0.1.2:" + std::to_string(port())), std::string::npos)
        << run.err;
}

TEST_F(NodeCommands, RegGetRemoteReadsAnotherNodeWithItsType) {
    StartAgent();
    // Little-endian bytes for 7, printed below as "dword: 7".
    SetValue(1, "SOFTWARE\\AgentTest", "Count", REG_DWORD, {7, 0, 0, 0});
    const std::string computer_name = std::string("HKLM\\") + kComputerNameKey;
    kit::ProgramRun run = cluster().TobjOn(0, {"reg", "get", computer_name, "ComputerName", "--remote", "\\\\node2"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "sz: node2\n");
    run = cluster().TobjOn(0, {"reg", "get", "HKLM\\SOFTWARE\\AgentTest", "Count", "--remote", "\\\\127.0.1.2"});
    EXPECT_EQ(run.out, "dword: 7\n");
    run = cluster().TobjOn(0, {"reg", "get", "HKLM\\SOFTWARE\\AgentTest", "Count", "--remote", "\\\\127.0.1.2", "--json"});
    EXPECT_NE(run.out.find("\"machine\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"type\""), std::string::npos) << run.out;

    struct Case {
        std::vector<std::string> args;
        const char *error;
    };
    const std::vector<Case> cases = {
        {{"reg", "get", computer_name, "Nothing", "--remote", "\\\\node2"}, "error 2: not found"},
        {{"reg", "get", "HKLM\\SOFTWARE\\None", "X", "--remote", "\\\\node2"}, "error 2: not found"},
        {{"reg", "get", computer_name, "ComputerName", "--remote", "\\\\127.0.1.6"},
         "error 53: the network path was not found"},
        {{"reg", "get", "HKCU\\Software", "X", "--remote", "\\\\node2"}, "error 5: access denied"},
    };
    for (const Case &c : cases) {
        run = cluster().TobjOn(0, c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    // 32 bytes is the right length for a key, so the file is accepted and the failure comes from
    // the handshake, reported as error 5. Truncating keeps the file's mode. This step stays last,
    // because node1 can no longer prove the cluster key after it.
    std::ofstream(node(0).root + "/cluster.key", std::ios::trunc) << std::string(32, 'w');
    run = cluster().TobjOn(0, {"reg", "get", computer_name, "ComputerName", "--remote", "\\\\node2"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("error 5: access denied"), std::string::npos) << run.err;
}

} // namespace
} // namespace agenttest

// MsgEachNode on a loopback cluster of the kit with its real cluster manager
// (the static node list): this process is node1; the agents that run make
// their nodes reachable, and a pipe server of this process stands in for a
// node's link manager. Each node's computer name (host1, host2 ...) differs
// from its node name, and a computer name too long for the pipe path on a node
// of a short node name shows that the pipe is sought under the name read from
// that node's registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_fixture.h"
#include "kit/log_reader.h"
#include "kit/node.h"
#include "pipe_server.h"
#include "testing/fault.h"
#include "tobjlib.h"
#include "tobjplat/node/hosts.h"
#include "tobjplat/node/machine.h"

namespace {

using nodetest::PipeServer;
using tobjplat::fault::Fn;

class Notify : public agenttest::AgentTest {
protected:
    explicit Notify(int nodes = 3) : AgentTest(nodes) {}

    void SetUp() override {
        AgentTest::SetUp();
        if (HasFatalFailure())
            return;
        // node1 resolves every node's name and computer name through a hosts
        // file of its own.
        std::string hosts;
        for (size_t i = 0; i < cluster().nodes().size(); ++i) {
            SetComputerName(i, "host" + std::to_string(i + 1));
            hosts += node(i).address + " " + node(i).name + " host" + std::to_string(i + 1) + "\n";
        }
        const std::string file = node(0).root + "/notify-hosts";
        std::ofstream(file) << hosts;
        SetText(0, tobjplat::kNetworkKey, tobjplat::kHostsFileValue, file);
        // The library's log of this program: <node1>/bin/<program>.log.
        const std::string exe = kit::RunningExecutable();
        const std::string program = std::filesystem::path(exe).filename().string();
        ASSERT_EQ(tobjplat::MachineLinkProgram(program, exe), DWORD(ERROR_SUCCESS));
        log_ = node(0).root + "/bin/" + program + ".log";
    }

    void SetComputerName(size_t i, const std::string &name) {
        SetText(i, agenttest::kComputerNameKey, "ComputerName", name);
    }

    std::unique_ptr<PipeServer> ServeOn(size_t i, PipeServer::Reply reply = PipeServer::Reply::Byte) {
        auto server = OnNode(i, [&] { return std::make_unique<PipeServer>(reply); });
        EXPECT_TRUE(server->ok()) << "CreateNamedPipeA on node" << i + 1 << ": " << server->error();
        return server;
    }

    int Pass() {
        tobjplat::fault::Clear();
        return MsgEachNode();
    }
    std::vector<std::string> LogTexts() const { return kit::LogReader(log_).Texts(); }
    std::string LogRaw() const { return kit::LogReader(log_).Raw(); }

private:
    std::string log_;
};

class NotifyFour : public Notify {
protected:
    NotifyFour() : Notify(4) {}
};

using Connections = std::vector<unsigned>;

TEST_F(Notify, TwoOfThreeNodesReachableAreEachNotifiedOnceInListOrder) {
    StartAgentOn(0);
    StartAgentOn(1);
    auto server1 = ServeOn(0);
    auto server2 = ServeOn(1);
    EXPECT_EQ(Pass(), 0);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Number of nodes = 3, active = 2\n"});
    EXPECT_EQ(server1->Connections(), Connections{0});
    EXPECT_EQ(server2->Connections(), Connections{1});
    // One registry connection and one pipe per reachable node.
    EXPECT_EQ(tobjplat::fault::Calls(Fn::RegConnectRegistryA), 2u);
    EXPECT_EQ(tobjplat::fault::Calls(Fn::WaitNamedPipeA), 2u);
}

TEST_F(NotifyFour, ANodeWhoseNameCantBeReadOrIsEmptyIsLoggedAndANodeWithoutAServerIsNot) {
    for (size_t i = 0; i < 4; ++i)
        StartAgentOn(i);
    OnNode(1, [] {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, agenttest::kComputerNameKey, 0, KEY_ALL_ACCESS,
                                &key),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteValueA(key, "ComputerName"), ERROR_SUCCESS);
        RegCloseKey(key);
    });
    SetComputerName(2, "");
    auto server1 = ServeOn(0);
    auto server2 = ServeOn(1);
    auto server3 = ServeOn(2);
    // node4 serves no pipe.
    EXPECT_EQ(Pass(), 0);
    // The message has no line end: the next one begins on its line.
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              "Number of nodes = 4, active = 4\n",
                              "Error obtaining computer name from registry on node node2",
                              "Error obtaining computer name from registry on node node3"}));
    EXPECT_EQ(server1->Connections(), Connections{0});
    EXPECT_EQ(server2->Connections(), Connections{});
    EXPECT_EQ(server3->Connections(), Connections{});
    EXPECT_EQ(tobjplat::fault::Calls(Fn::RegConnectRegistryA), 4u);
    EXPECT_EQ(tobjplat::fault::Calls(Fn::WaitNamedPipeA), 2u);
}

TEST_F(NotifyFour, AServerThatNeverAnswersOrTooLongANameDoesNotStopThePass) {
    for (size_t i = 0; i < 4; ++i)
        StartAgentOn(i);
    // 36 characters fit the pipe path; 37 do not.
    const std::string fits(36, 'a');
    const std::string tooLong(37, 'b');
    SetComputerName(0, fits);
    SetComputerName(3, tooLong);
    auto server1 = ServeOn(0);
    // node2 takes the connection and never writes: it is given up on.
    auto server2 = ServeOn(1, PipeServer::Reply::Nothing);
    auto server3 = ServeOn(2);
    auto server4 = ServeOn(3);
    EXPECT_EQ(Pass(), 0);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              "Number of nodes = 4, active = 4\n",
                              "Computer name " + tooLong +
                                  " is longer than the 36 characters of a pipe path\n"}));
    EXPECT_EQ(server1->Connections(), Connections{0});
    EXPECT_EQ(server2->Connections(), Connections{1});
    EXPECT_EQ(server3->Connections(), Connections{2});
    EXPECT_EQ(server4->Connections(), Connections{});
    EXPECT_EQ(tobjplat::fault::Calls(Fn::WaitNamedPipeA), 3u);
}

TEST_F(Notify, WithoutTheLocalNodeReachableNoNodeIsNotified) {
    auto server2 = ServeOn(1);
    EXPECT_EQ(Pass(), 1);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"No active nodes found\n"});
    StartAgentOn(1);
    StartAgentOn(2);
    EXPECT_EQ(Pass(), 1);
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"No active nodes found\n", "No LocalNode found\n"}));
    EXPECT_EQ(server2->Connections(), Connections{});
    EXPECT_EQ(tobjplat::fault::Calls(Fn::RegConnectRegistryA), 0u);
    EXPECT_EQ(tobjplat::fault::Calls(Fn::WaitNamedPipeA), 0u);
}

} // namespace

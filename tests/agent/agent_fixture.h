// Fixture of the agent tests: a loopback cluster of the kit (node1 at
// 127.0.1.1, node2 at 127.0.1.2 ..., one cluster key; two nodes unless the
// test's fixture asks for more), an agent port of this test's own (so
// concurrent test processes never meet), node agents started by
// `tobj node start` and ended by their pids, and this test process acting as
// node1 (TOBJ_MACHINE is node1's root).
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tobjplat/win32/network.h"
#include "tobjplat/win32/registry.h"

#include "kit/cluster.h"
#include "agentwire/frame.h"
#include "agentwire/secure.h"

namespace agenttest {

// The key path and value every node's computer name stands under.
inline constexpr char kComputerNameKey[] = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

class AgentTest : public ::testing::Test {
protected:
    explicit AgentTest(int nodes = 2) : nodes_(nodes) {}
    void SetUp() override;
    void TearDown() override;

    // Starts node2's agent with `options` for `tobj node start`; fails the test
    // when it does not start.
    void StartAgent(const std::vector<std::string> &options = {"--handshake-timeout", "1000"});
    // The same on node i.
    void StartAgentOn(size_t i,
                      const std::vector<std::string> &options = {"--handshake-timeout", "1000"});
    // Ends every node's agent that runs.
    void StopAgent();

    const kit::ClusterNode &node(size_t i) const { return cluster_->node(i); }
    kit::Cluster &cluster() { return *cluster_; }
    uint16_t port() const { return port_; }

    // Runs `f` with TOBJ_MACHINE at node i's root, then back at node1's.
    template <typename F> auto OnNode(size_t i, F f) {
        SwitchTo(i);
        struct Back {
            AgentTest *t;
            ~Back() { t->SwitchTo(0); }
        } back{this};
        return f();
    }
    void SwitchTo(size_t i);

    // Sets a value of node i's HKEY_LOCAL_MACHINE; fails the test on error.
    void SetValue(size_t i, const std::string &key, const std::string &name, DWORD type,
                  const std::vector<uint8_t> &data);
    // The same for a REG_SZ value of `text` with its terminator.
    void SetText(size_t i, const std::string &key, const std::string &name, const std::string &text);
    // node2's agent log.
    std::string AgentLog() const;
    // Waits (bounded) until node2's agent log holds `text`.
    bool LogShows(const std::string &text, std::chrono::milliseconds limit = std::chrono::seconds(3)) const;
    // node1's cluster key.
    tobjplat::net::ClusterKey Key() const;

private:
    int nodes_;
    std::unique_ptr<kit::Cluster> cluster_;
    uint16_t port_ = 0;
};

// The computer name of node2 read by node1 (this process) through the
// platform, as the library reads it: true when it is "node2".
bool ReadsComputerName();

// A raw TCP connection to an agent, for tests that speak the wire themselves;
// from `source` when it is given (a loopback address).
class Wire {
public:
    Wire(const std::string &address, uint16_t port, const std::string &source = "");
    ~Wire();
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool Send(const std::vector<uint8_t> &bytes);
    // The next frame within `limit`; false on a close, a time-out or a bad frame.
    bool Receive(tobjplat::net::Frame *frame,
                 std::chrono::milliseconds limit = std::chrono::seconds(3));
    // True when the agent closes the connection within `limit` without sending
    // anything more.
    bool ClosedByAgent(std::chrono::milliseconds limit = std::chrono::seconds(3));
    // Every byte this side sent, in order.
    const std::vector<uint8_t> &sent() const { return sent_; }

private:
    int fd_ = -1;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> sent_;
};

// The client's side of a handshake over `wire`; the channel when the agent
// admitted the key.
std::unique_ptr<tobjplat::net::Channel> Handshake(Wire &wire, const tobjplat::net::ClusterKey &key);

} // namespace agenttest

// The agent tests' cluster, agent and raw wire.
#include "agent_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tobjplat/win32/network.h"
#include "tobjplat/win32/registry.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit/node.h"
#include "tobjplat/node/node_network.h"

namespace agenttest {
namespace {

using Clock = std::chrono::steady_clock;

// A path that cannot be opened gives an empty string and no error. LogShows relies on that when it
// looks before the agent has made its log.
std::string ReadTextFile(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Clamped at 0 because poll() takes a negative time-out as no limit at all. The cast drops
// fractions: with 0.7 ms left the result is 0, and poll() looks once without waiting.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

// A failed ASSERT leaves early and gtest still runs TearDown, so TearDown and StopAgent must
// accept a null cluster_.
void AgentTest::SetUp() {
    kit::Cluster::Options options;
    options.mode = kit::Cluster::Mode::Loopback;
    options.nodes = nodes_;
    cluster_ = std::make_unique<kit::Cluster>(options);
    std::string why;
    ASSERT_TRUE(cluster_->Start(&why)) << why;
    port_ = kit::FreePort();
    ASSERT_NE(port_, 0);
    const uint32_t port = port_;
    // REG_DWORD data is little-endian: port 5000 (0x1388) becomes 88 13 00 00. All nodes can share
    // one port because their loopback addresses differ.
    const std::vector<uint8_t> bytes = {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 0, 0};
    for (size_t i = 0; i < cluster_->nodes().size(); ++i)
        SetValue(i, tobjplat::kNetworkKey, "AgentPort", REG_DWORD, bytes);
    SwitchTo(0);
}

void AgentTest::TearDown() {
    StopAgent();
    if (cluster_)
        cluster_->TearDown();
    unsetenv("TOBJ_MACHINE");
}

// Changes the environment of the whole process, so no other thread may be using the platform
// meanwhile.
void AgentTest::SwitchTo(size_t i) { setenv("TOBJ_MACHINE", cluster_->node(i).root.c_str(), 1); }

void AgentTest::StartAgent(const std::vector<std::string> &options) { StartAgentOn(1, options); }

void AgentTest::StartAgentOn(size_t i, const std::vector<std::string> &options) {
    std::vector<std::string> args = {"node", "start"};
    args.insert(args.end(), options.begin(), options.end());
    const kit::ProgramRun run = cluster_->TobjOn(i, args);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
}

// Works from the nodes' pid files, so it also ends an agent that a test body started with its own
// `tobj` command. Without a file, pid stays 0 and the node is passed over.
void AgentTest::StopAgent() {
    if (!cluster_)
        return;
    for (const kit::ClusterNode &node : cluster_->nodes()) {
        long pid = 0;
        std::ifstream(node.root + "/run/tobjnode.pid") >> pid;
        if (pid <= 0)
            continue;
        // Ended by its pid, whatever became of the test.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (pidfd < 0)
            continue;
        kill(static_cast<pid_t>(pid), SIGTERM);
        // A pidfd turns readable when its process ends, also for a process that is not our child,
        // where waitpid() would fail.
        pollfd p{pidfd, POLLIN, 0};
        // A time-out (0) and an error (-1) both lead to SIGKILL. One node can take up to 10
        // seconds.
        if (poll(&p, 1, 5000) <= 0) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            poll(&p, 1, 5000);
        }
        close(pidfd);
    }
}

// Runs inside OnNode so that HKEY_LOCAL_MACHINE is node i's. A failed ASSERT returns from the
// lambda alone, and OnNode still switches back to node1.
void AgentTest::SetValue(size_t i, const std::string &key, const std::string &name, DWORD type,
                         const std::vector<uint8_t> &data) {
    OnNode(i, [&] {
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(opened, name.c_str(), 0, type, data.data(),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(opened);
    });
}

void AgentTest::SetText(size_t i, const std::string &key, const std::string &name,
                        const std::string &text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    SetValue(i, key, name, REG_SZ, bytes);
}

std::string AgentTest::AgentLog() const {
    return ReadTextFile(cluster_->node(1).root + "/log/tobjnode.log");
}

bool AgentTest::LogShows(const std::string &text, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    // The log is read before the clock, so a limit of 0 still gets one look. The whole log is
    // searched, so a line written before the call counts too.
    while (AgentLog().find(text) == std::string::npos) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

tobjplat::net::ClusterKey AgentTest::Key() const {
    const std::string bytes = ReadTextFile(cluster_->node(0).root + "/cluster.key");
    tobjplat::net::ClusterKey key;
    EXPECT_EQ(bytes.size(), key.size());
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), key.size())),
              key.data());
    return key;
}

bool ReadsComputerName() {
    HKEY root = nullptr;
    if (RegConnectRegistryA("\\\\127.0.1.2", HKEY_LOCAL_MACHINE, &root) != ERROR_SUCCESS)
        return false;
    HKEY key = nullptr;
    bool ok = RegOpenKeyExA(root, kComputerNameKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    char name[64] = {};
    DWORD size = sizeof name;
    ok = ok && RegQueryValueExA(key, "ComputerName", nullptr, nullptr, reinterpret_cast<BYTE *>(name),
                                &size) == ERROR_SUCCESS &&
         std::string(name) == "node2";
    if (key)
        RegCloseKey(key);
    RegCloseKey(root);
    return ok;
}

// A failed step closes the socket and leaves fd_ at -1, which connected() reports. Success means
// that the kernel completed the TCP connection; the agent may not have accepted it yet.
Wire::Wire(const std::string &address, uint16_t port, const std::string &source) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // Binding must come before connect(), which would otherwise choose the source address itself.
    // Port 0 in `from` lets the kernel pick a free one.
    if (fd_ >= 0 && !source.empty() && bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
        close(fd_);
        fd_ = -1;
    }
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Wire::~Wire() {
    if (fd_ >= 0)
        close(fd_);
}

bool Wire::Send(const std::vector<uint8_t> &bytes) {
    sent_.insert(sent_.end(), bytes.begin(), bytes.end());
    size_t done = 0;
    while (done < bytes.size()) {
        // send() may take a part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to a
        // connection the agent has closed could end the test process with SIGPIPE.
        const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Decodes before it reads, because one recv() can bring several frames: what follows the first
// stays in pending_ for the next call. An incomplete frame leads to another read, and the limit
// covers all reads together.
bool Wire::Receive(tobjplat::net::Frame *frame, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        size_t used = 0;
        std::string why;
        const tobjplat::net::Decode result = tobjplat::net::DecodeFrame(
            pending_.data(), pending_.size(), tobjplat::net::kMaxReplyFrame, frame, &used, &why);
        if (result == tobjplat::net::Decode::Done) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
            return true;
        }
        if (result == tobjplat::net::Decode::Bad)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0)
            return false;
        uint8_t chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        pending_.insert(pending_.end(), chunk, chunk + n);
    }
}

bool Wire::ClosedByAgent(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Bytes left over from an earlier Receive were sent by the agent too, so they already refute a
    // silent close.
    if (!pending_.empty())
        return false;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0)
            return false;
        uint8_t byte = 0;
        const ssize_t n = recv(fd_, &byte, 1, 0);
        if (n == 0)
            return true;
        // Linux resets a connection that is closed with unread input, as when the agent drops a
        // peer in mid-stream. That counts as a close like the orderly end (0) above.
        if (n < 0)
            return errno == ECONNRESET;
        return false; // it sent something
    }
}

// Each side sends a nonce and proves the key over both. The channel is built from the same two
// nonces, so it belongs to this connection alone. A time-out, an unexpected frame type or a wrong
// proof gives null.
std::unique_ptr<tobjplat::net::Channel> Handshake(Wire &wire, const tobjplat::net::ClusterKey &key) {
    using namespace tobjplat::net;
    const Nonce mine = FreshNonce();
    Frame frame;
    if (!wire.Send(EncodeFrame(FrameType::Hello, mine.data(), mine.size())) ||
        !wire.Receive(&frame) || frame.type != FrameType::Challenge)
        return nullptr;
    Nonce theirs;
    std::copy(frame.body.begin(), frame.body.end(), theirs.begin());
    const Proof proof = MakeProof(key, Role::Client, mine, theirs);
    if (!wire.Send(EncodeFrame(FrameType::ClientProof, proof.data(), proof.size())) ||
        !wire.Receive(&frame) || frame.type != FrameType::AgentProof ||
        !CheckProof(key, Role::Agent, mine, theirs, frame.body.data()))
        return nullptr;
    return std::make_unique<Channel>(key, Role::Client, mine, theirs);
}

} // namespace agenttest

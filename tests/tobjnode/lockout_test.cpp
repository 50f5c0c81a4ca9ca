// Strangers at node2's agent: a crowd of idle connections that never prove the
// key, reopened as soon as the agent drops them, and a flood of connections
// opened and closed at once. Peers with the key are served all the same, the
// node stays in the notification pass, and the agent's log stays small.
// Strangers come from 127.0.9.x, node1's peers from 127.0.1.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "kit/agent_fixture.h"

namespace agenttest {
namespace {

using Clock = std::chrono::steady_clock;

// The crowd of the attack that locked nodes out, and the peers with the key
// that must still get through.
constexpr size_t kCrowd = 300;
constexpr int kKeyHolderReads = 20;
constexpr int kServedAtLeast = 19;
// The flood: connections opened and closed, and the growth the log may have.
constexpr int kFlood = 40000;
constexpr off_t kFloodLogGrowth = 1024 * 1024;
// A small machine running other tests may make fewer within the strangers'
// time bound; this many at a line of about 190 bytes each would still pass
// the growth bound twice over.
constexpr int kFloodAtLeast = 10000;
// Bounds of the strangers' loops, whatever the agent does.
constexpr auto kStrangersLimit = std::chrono::seconds(30);
constexpr size_t kMaxReopens = 2000000;

sockaddr_in At(const std::string &address, uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    return at;
}

std::string Stranger(size_t i) { return "127.0.9." + std::to_string(1 + i); }

// A connection from `source` to `to`, begun without waiting; -1 when the
// system refuses at once.
int Dial(const std::string &source, const sockaddr_in &to) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in from = At(source, 0);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 &&
         errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Closes with a reset, so that the flood leaves no TIME_WAIT behind.
void Reset(int fd) {
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

// `count` connections from 8 stranger addresses, each closed as soon as it is
// made; the next ones go out as the agent closes its side of the last ones, a
// few at a time, so the agent's backlog never overflows. Gives the number
// that were made and seen closed by the agent, within kStrangersLimit.
int Flood(const sockaddr_in &to, int count) {
    constexpr size_t kInFlight = 32;
    std::vector<pollfd> fds;
    std::vector<bool> shut;
    int started = 0;
    int made = 0;
    const Clock::time_point end = Clock::now() + kStrangersLimit;
    while ((started < count || !fds.empty()) && Clock::now() < end) {
        while (started < count && fds.size() < kInFlight) {
            const int fd = Dial(Stranger(static_cast<size_t>(started++) % 8), to);
            if (fd >= 0) {
                fds.push_back({fd, POLLOUT, 0});
                shut.push_back(false);
            }
        }
        if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR)
            break;
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0)
                continue;
            bool done = (fds[i].revents & POLLERR) != 0;
            if (!done && !shut[i]) {
                // Made: closed at once from this side.
                shutdown(fds[i].fd, SHUT_WR);
                shut[i] = true;
                fds[i].events = POLLIN;
            } else if (!done) {
                char byte = 0;
                done = recv(fds[i].fd, &byte, 1, 0) <= 0;
                made += done ? 1 : 0;
            }
            if (done) {
                Reset(fds[i].fd);
                fds[i] = fds.back();
                fds.pop_back();
                shut[i] = shut.back();
                shut.pop_back();
            }
        }
    }
    for (const pollfd &p : fds)
        Reset(p.fd);
    return made;
}

// kCrowd idle connections from `sources` addresses, each opened again as soon
// as the agent closes it, on a thread of its own until the object goes.
class Crowd {
public:
    Crowd(const std::string &address, uint16_t port, size_t sources)
        : to_(At(address, port)), sources_(sources), thread_([this] { Run(); }) {}
    ~Crowd() {
        stop_ = true;
        thread_.join();
    }
    size_t reopened() const { return reopened_; }

private:
    void Run() {
        std::vector<pollfd> fds(kCrowd);
        for (size_t i = 0; i < kCrowd; ++i)
            fds[i] = {Dial(Stranger(i % sources_), to_), POLLIN, 0};
        const Clock::time_point end = Clock::now() + kStrangersLimit;
        while (!stop_ && Clock::now() < end && reopened_ < kMaxReopens) {
            if (poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR)
                break;
            for (size_t i = 0; i < kCrowd; ++i) {
                if (fds[i].fd >= 0 && fds[i].revents == 0)
                    continue;
                // Dropped by the agent (or never made): in again at once.
                if (fds[i].fd >= 0)
                    close(fds[i].fd);
                fds[i].fd = Dial(Stranger(i % sources_), to_);
                ++reopened_;
            }
        }
        for (const pollfd &p : fds)
            if (p.fd >= 0)
                close(p.fd);
    }

    const sockaddr_in to_;
    const size_t sources_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> reopened_{0};
    std::thread thread_;
};

off_t SizeOf(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

// Connections the log tells of, without the key: a line each, or in a sum.
uint64_t StrangersLogged(const std::string &log) {
    uint64_t n = 0;
    const std::string sum = " unauthenticated connection";
    for (size_t at = log.find(sum); at != std::string::npos; at = log.find(sum, at + 1)) {
        // The count before it, "1,532".
        const size_t begin = log.find_last_of(' ', at - 1) + 1;
        std::string digits = log.substr(begin, at - begin);
        std::erase(digits, ',');
        n += std::stoull(digits);
    }
    for (size_t at = log.find("closed after 0 requests"); at != std::string::npos;
         at = log.find("closed after 0 requests", at + 1))
        ++n;
    return n;
}

// The processor time a process has used so far (user and system).
std::chrono::milliseconds CpuOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which ends with the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                               std::istream_iterator<std::string>());
    if (f.size() < 13)
        return {};
    const long ticks = std::stol(f[11]) + std::stol(f[12]);
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

class Lockout : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        if (HasFatalFailure())
            return;
        StartAgentOn(0, {});
        StartAgentOn(1, {});
    }
    std::string LogPath() const { return node(1).root + "/log/tobjnode.log"; }
};

TEST_F(Lockout, IdleStrangersReopenedDoNotShutOutPeersWithTheKey) {
    for (size_t i = 0; i < cluster().nodes().size(); ++i)
        ASSERT_EQ(cluster().TobjOn(i, {"mgr", "start"}).code, 0);
    struct Case {
        const char *what;
        size_t sources;
    };
    for (const Case c : {Case{"from one address", 1}, Case{"from 50 addresses", 50}}) {
        SCOPED_TRACE(c.what);
        Crowd crowd("127.0.1.2", port(), c.sources);
        // The crowd holds every place it can and is dropped and back again.
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(5);
        while (crowd.reopened() < 2 * kCrowd && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int served = 0;
        for (int i = 0; i < kKeyHolderReads; ++i)
            served += ReadsComputerName() ? 1 : 0;
        const testbed::ProgramRun pass = cluster().TobjOn(0, {"notify"});
        std::printf("%s: key holders served %d of %d while %zu strangers were reopened\n", c.what,
                    served, kKeyHolderReads, crowd.reopened());
        EXPECT_GE(served, kServedAtLeast);
        EXPECT_EQ(pass.code, 0) << pass.out << pass.err;
        EXPECT_NE(pass.out.find("over 2 nodes, 2 reachable"), std::string::npos) << pass.out;
        const size_t row = pass.out.find("\n2     node2");
        ASSERT_NE(row, std::string::npos) << pass.out;
        EXPECT_NE(pass.out.find("regenerated (", row), std::string::npos) << pass.out;
    }
    for (size_t i = 0; i < cluster().nodes().size(); ++i)
        cluster().TobjOn(i, {"mgr", "stop"});
}

TEST_F(Lockout, AFloodOfConnectionsIsSummedUpNotLoggedOneByOne) {
    const off_t before = SizeOf(LogPath());
    const Clock::time_point begun = Clock::now();
    const int made = Flood(At("127.0.1.2", port()), kFlood);
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    ASSERT_GE(made, kFloodAtLeast) << "connections made in " << seconds << " s";
    EXPECT_TRUE(ReadsComputerName()) << "served after the flood";
    StopAgent();
    const off_t growth = SizeOf(LogPath()) - before;
    const std::string log = AgentLog();
    std::printf("%d connections made and closed in %.1f s: the log grew by %lld bytes\n", made,
                seconds, static_cast<long long>(growth));
    EXPECT_LT(growth, kFloodLogGrowth);
    // Every one of them is told of, in a line or a sum.
    EXPECT_EQ(StrangersLogged(log), static_cast<uint64_t>(made)) << log;
}

TEST_F(Lockout, WithoutDescriptorsLeftTheLoopNeitherSpinsNorFillsTheLog) {
    long pid = 0;
    std::ifstream(node(1).root + "/run/tobjnode.pid") >> pid;
    ASSERT_GT(pid, 0);
    // Room for the agent's own descriptors and a few connections only.
    const rlimit few{24, 24};
    ASSERT_EQ(prlimit(static_cast<pid_t>(pid), RLIMIT_NOFILE, &few, nullptr), 0);
    const sockaddr_in to = At("127.0.1.2", port());
    std::vector<int> held;
    for (size_t i = 0; i < 40; ++i)
        held.push_back(Dial(Stranger(i % 4), to));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::chrono::milliseconds before = CpuOf(pid);
    const off_t log_before = SizeOf(LogPath());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::chrono::milliseconds used = CpuOf(pid) - before;
    const off_t growth = SizeOf(LogPath()) - log_before;
    for (const int fd : held)
        if (fd >= 0)
            close(fd);
    EXPECT_LT(used, std::chrono::milliseconds(300)) << "processor time in 1 s";
    EXPECT_LT(growth, 4096) << AgentLog();
    EXPECT_TRUE(LogShows("accept failed: Too many open files")) << AgentLog();
    // Once the strangers go, the agent takes connections again.
    EXPECT_TRUE(ReadsComputerName());
}

} // namespace
} // namespace agenttest

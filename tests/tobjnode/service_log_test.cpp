// The services' log and its limit: moved to <log>.1 and begun afresh, with no
// line lost between the two files and none cut, from one thread or several;
// and the agent started with a limit of its own keeps to it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit/agent_fixture.h"
#include "kit/temp_dir.h"
#include "service/service_log.h"

namespace agenttest {
namespace {

std::vector<std::string> LinesOf(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

uintmax_t BytesOf(const std::string &path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

class ServiceLogLimit : public ::testing::Test {
protected:
    std::string Path() const { return dir_.path() + "/test.log"; }
    kit::TempDir dir_{"tobj-service-log"};
};

TEST_F(ServiceLogLimit, AFullLogMovesAsideAndTheLinesGoOnInAFreshOne) {
    constexpr size_t kLimit = 4096;
    constexpr int kLines = 200;
    {
        // A log already past the limit when the service starts.
        std::ofstream(Path()) << std::string(2 * kLimit, 'x') << "\n";
        tobjservice::ServiceLog log("test");
        std::string why;
        ASSERT_TRUE(log.Open(Path(), kLimit, &why)) << why;
        for (int i = 0; i < kLines; ++i)
            log.Line("event " + std::to_string(i));
    }
    const std::vector<std::string> older = LinesOf(Path() + ".1");
    const std::vector<std::string> current = LinesOf(Path());
    EXPECT_LE(BytesOf(Path()), kLimit);
    EXPECT_LE(BytesOf(Path() + ".1"), kLimit);
    ASSERT_FALSE(current.empty());
    EXPECT_NE(current.front().find("the log reached its limit of 4096 bytes; the lines before this one "
                                   "are in " + Path() + ".1"),
              std::string::npos)
        << current.front();
    // The events of both files run on without a gap up to the last one.
    std::vector<int> events;
    for (const auto *lines : {&older, &current})
        for (const std::string &line : *lines)
            if (const size_t at = line.find("]: event "); at != std::string::npos)
                events.push_back(std::stoi(line.substr(at + 9)));
    ASSERT_GT(events.size(), 2u);
    EXPECT_EQ(events.back(), kLines - 1);
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_EQ(events[i], events[i - 1] + 1) << i;
}

TEST_F(ServiceLogLimit, LinesFromSeveralThreadsStayWholeAcrossTheMoves) {
    constexpr size_t kLimit = 8192;
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 500;
    {
        tobjservice::ServiceLog log("test");
        std::string why;
        ASSERT_TRUE(log.Open(Path(), kLimit, &why)) << why;
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < kLinesEach; ++i)
                    log.Line("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                             std::string(static_cast<size_t>(i % 50), '.'));
            });
        for (std::thread &w : writers)
            w.join();
    }
    // Each line whole: its stamp and name, then one event, as written.
    auto whole = [](const std::string &line) {
        const size_t at = line.find(" test[");
        const size_t text = line.find("]: ");
        if (at != 19 || text == std::string::npos)
            return false;
        const std::string event = line.substr(text + 3);
        if (event.starts_with("the log reached its limit "))
            return true;
        int thread = -1;
        int number = -1;
        int used = 0;
        if (std::sscanf(event.c_str(), "thread %d line %d %n", &thread, &number, &used) != 2 ||
            thread < 0 || thread >= kThreads)
            return false;
        return event.substr(static_cast<size_t>(used)) == std::string(static_cast<size_t>(number % 50), '.');
    };
    for (const std::string &path : {Path(), Path() + ".1"}) {
        EXPECT_LE(BytesOf(path), kLimit) << path;
        for (const std::string &line : LinesOf(path))
            EXPECT_TRUE(whole(line)) << path << ": " << line;
    }
}

using AgentLogLimit = AgentTest;

TEST_F(AgentLogLimit, TheAgentKeepsToTheLimitItIsGiven) {
    constexpr int kLimit = 65536;
    StartAgent({"--log-limit", std::to_string(kLimit)});
    const std::string log = node(1).root + "/log/tobjnode.log";
    // Each connection of a peer with the key gets its lines.
    for (int i = 0; i < 400 && BytesOf(log + ".1") == 0; ++i) {
        Wire wire("127.0.1.2", port());
        ASSERT_NE(Handshake(wire, Key()), nullptr);
    }
    EXPECT_GT(BytesOf(log + ".1"), kLimit / 2u);
    EXPECT_LE(BytesOf(log + ".1"), static_cast<uintmax_t>(kLimit));
    EXPECT_LE(BytesOf(log), static_cast<uintmax_t>(kLimit));
    EXPECT_TRUE(LogShows("the log reached its limit of 65536 bytes")) << AgentLog();
    const testbed::ProgramRun refused = cluster().TobjOn(1, {"node", "start", "--log-limit", "1000"});
    EXPECT_EQ(refused.code, 2) << refused.out << refused.err;
}

} // namespace
} // namespace agenttest

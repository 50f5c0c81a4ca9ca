// The general registry reader on another node for real: node2 of a loopback
// cluster with its agent, read from this process acting as node1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kit/agent_fixture.h"
#include "support/registry_reader.h"

namespace {

// Sockets this process holds now.
int OpenSockets() {
    int count = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        struct stat st;
        if (stat(entry.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ++count;
    }
    return count;
}

// Waits until this process holds `count` sockets, up to `limit`.
bool SocketsBecome(int count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (OpenSockets() != count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Longer than the platform keeps an idle connection to an agent (1 s).
constexpr std::chrono::milliseconds kPastIdle{2500};

class RemoteReader : public agenttest::AgentTest {};

TEST_F(RemoteReader, ReadsAnotherNodesValuesOverOneConnectionThatEndsOnceIdle) {
    StartAgent();
    SetValue(1, "SOFTWARE\\tobjtest", "Kind", REG_EXPAND_SZ, {'%', 'X', '%', 0});
    const int before = OpenSockets();
    char buffer[kRegistryValueBufferSize];
    ASSERT_EQ(ReadRegistryString("HKEY_LOCAL_MACHINE", agenttest::kComputerNameKey, "ComputerName",
                                 buffer, "\\\\127.0.1.2"),
              kRegOk);
    EXPECT_STREQ(buffer, "node2");
    // The connection is kept for the next read.
    EXPECT_EQ(OpenSockets(), before + 1);
    DWORD kind = 9, length = 9, expand = 9;
    ASSERT_EQ(ReadRegistryValue("hkey_local_machine", "SOFTWARE\\tobjtest", "Kind", buffer, &kind,
                                &length, &expand, "\\\\127.0.1.2"),
              kRegOk);
    EXPECT_EQ(kind, kRegKindText);
    EXPECT_EQ(expand, 1u);
    EXPECT_EQ(length, 4u);
    EXPECT_STREQ(buffer, "%X%");
    // Failures after the connection was made leave it as it was, too.
    EXPECT_EQ(ReadRegistryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\tobjtest\\Nowhere", "Kind", buffer,
                                 "\\\\127.0.1.2"),
              kRegNotFound);
    EXPECT_EQ(ReadRegistryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\tobjtest", "Absent", buffer,
                                 "\\\\127.0.1.2"),
              kRegNotFound);
    EXPECT_EQ(OpenSockets(), before + 1);
    EXPECT_TRUE(LogShows("peer proved the cluster key"));
    EXPECT_EQ(AgentLog().find("peer proved the cluster key"),
              AgentLog().rfind("peer proved the cluster key"))
        << "one connection carries every read: " << AgentLog();
    // Once idle it ends.
    EXPECT_TRUE(SocketsBecome(before, kPastIdle));
    EXPECT_TRUE(LogShows("requests: the peer closed")) << AgentLog();
    // This node's own value, with no machine name.
    ASSERT_EQ(ReadRegistryString("HKEY_LOCAL_MACHINE", agenttest::kComputerNameKey, "ComputerName",
                                 buffer, nullptr),
              kRegOk);
    EXPECT_STREQ(buffer, "node1");
}

TEST_F(RemoteReader, ANodeWhoseAgentDoesNotAnswerGives30) {
    char buffer[kRegistryValueBufferSize];
    memset(buffer, 0x5a, sizeof buffer);
    DWORD kind = 9, length = 9, expand = 9;
    EXPECT_EQ(ReadRegistryValue("HKEY_LOCAL_MACHINE", agenttest::kComputerNameKey, "ComputerName",
                                buffer, &kind, &length, &expand, "\\\\127.0.1.2"),
              kRegNoConnection);
    EXPECT_EQ(kind, 9u);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(buffer[0], 0x5a);
}

} // namespace

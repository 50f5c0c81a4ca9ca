// The general registry reader on another node for real: node2 of a loopback
// cluster with its agent, read from this process acting as node1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "agent/agent_fixture.h"
#include "support/registry_reader.h"

namespace {

// Sockets this process holds now.
int OpenSockets() {
    int count = 0;
    // With an error code given, a directory that cannot be opened yields an empty range, and the
    // count is 0.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        struct stat st;
        // stat follows the link in /proc to the open file itself, so a socket shows as one. The
        // descriptor that the listing itself uses is a directory and is not counted.
        if (stat(entry.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ++count;
    }
    return count;
}

class RemoteReader : public agenttest::AgentTest {};

TEST_F(RemoteReader, ReadsAnotherNodesValueAndLeavesNoConnectionOpen) {
    StartAgent();
    // The four bytes are "%X%" and its zero, which is why the length below is 4.
    SetValue(1, "SOFTWARE\\tobjtest", "Kind", REG_EXPAND_SZ, {'%', 'X', '%', 0});
    // Taken after the agent is started and the value set, so that sockets those steps may leave
    // open are part of the baseline.
    const int before = OpenSockets();
    char buffer[kRegistryValueBufferSize];
    ASSERT_EQ(ReadRegistryString("HKEY_LOCAL_MACHINE", agenttest::kComputerNameKey, "ComputerName",
                                 buffer, "\\\\127.0.1.2"),
              kRegOk);
    EXPECT_STREQ(buffer, "node2");
    EXPECT_EQ(OpenSockets(), before);
    DWORD kind = 9, length = 9, expand = 9;
    ASSERT_EQ(ReadRegistryValue("hkey_local_machine", "SOFTWARE\\tobjtest", "Kind", buffer, &kind,
                                &length, &expand, "\\\\127.0.1.2"),
              kRegOk);
    EXPECT_EQ(kind, kRegKindText);
    EXPECT_EQ(expand, 1u);
    EXPECT_EQ(length, 4u);
    EXPECT_STREQ(buffer, "%X%");
    // Failures after the connection was made close it too.
    EXPECT_EQ(ReadRegistryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\tobjtest\\Nowhere", "Kind", buffer,
                                 "\\\\127.0.1.2"),
              kRegNotFound);
    EXPECT_EQ(ReadRegistryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\tobjtest", "Absent", buffer,
                                 "\\\\127.0.1.2"),
              kRegNotFound);
    EXPECT_EQ(OpenSockets(), before);
    // This node's own value, with no machine name.
    ASSERT_EQ(ReadRegistryString("HKEY_LOCAL_MACHINE", agenttest::kComputerNameKey, "ComputerName",
                                 buffer, nullptr),
              kRegOk);
    // The same key and value name gave "node2" above; only the machine name decides whose registry
    // is read.
    EXPECT_STREQ(buffer, "node1");
}

// StartAgent is not called here, so the connection fails before any output is written: the three
// 9s and the 0x5a fill must survive.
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

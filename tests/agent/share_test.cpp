// WNetAddConnection2A: a node's c$ share, checked by its agent.
#include "tobjplat/win32/network.h"
#include "tobjplat/win32/registry.h"

#include <fstream>

#include "agent_fixture.h"

namespace agenttest {
namespace {

using Share = AgentTest;

// Fills a zeroed NETRESOURCEA, so fields not set here stay null or 0, and passes null for both
// password and user. The casts only fit the struct's non-const string fields. The error code comes
// back as the return value.
DWORD Connect(const char *remote, DWORD type = RESOURCETYPE_DISK, const char *local = nullptr) {
    NETRESOURCEA resource{};
    resource.dwType = type;
    resource.lpLocalName = const_cast<char *>(local);
    resource.lpRemoteName = const_cast<char *>(remote);
    return WNetAddConnection2A(&resource, nullptr, nullptr, 0);
}

TEST_F(Share, TheAdminShareConnectsAndStaysConnected) {
    StartAgent();
    EXPECT_EQ(Connect("\\\\127.0.1.2\\c$"), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(Connect("\\\\node2\\C$", RESOURCETYPE_ANY), static_cast<DWORD>(NO_ERROR));
    // The share name is matched without regard to case: C$ cancels the connection made as c$. The
    // next cancel finds nothing, yet \\node2\c$ can still be cancelled, so the address and the
    // name count as two connections.
    EXPECT_EQ(WNetCancelConnection2A("\\\\127.0.1.2\\C$", 0, FALSE), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(WNetCancelConnection2A("\\\\127.0.1.2\\c$", 0, FALSE),
              static_cast<DWORD>(ERROR_NOT_CONNECTED));
    EXPECT_EQ(WNetCancelConnection2A("\\\\node2\\c$", 0, FALSE), static_cast<DWORD>(NO_ERROR));
}

TEST_F(Share, OtherSharesAndMalformedRequestsAreRefused) {
    StartAgent();
    struct Case {
        const char *remote;
        DWORD type;
        const char *local;
        DWORD error;
    };
    // Each row departs from an accepted request in one respect, so its error can be laid to that
    // one cause.
    const Case cases[] = {
        {"\\\\127.0.1.2\\d$", RESOURCETYPE_DISK, nullptr, ERROR_BAD_NET_NAME},
        {"\\\\127.0.1.2\\ipc$", RESOURCETYPE_DISK, nullptr, ERROR_BAD_NET_NAME},
        {"\\\\127.0.1.2\\c", RESOURCETYPE_DISK, nullptr, ERROR_BAD_NET_NAME},
        {"\\\\127.0.1.2\\c$\\dir", RESOURCETYPE_DISK, nullptr, ERROR_BAD_NET_NAME},
        {"\\\\127.0.1.2", RESOURCETYPE_DISK, nullptr, ERROR_BAD_NET_NAME},
        {"127.0.1.2\\c$", RESOURCETYPE_DISK, nullptr, ERROR_BAD_NET_NAME},
        {"\\\\127.0.1.2\\c$", RESOURCETYPE_PRINT, nullptr, ERROR_BAD_DEV_TYPE},
        {"\\\\127.0.1.2\\c$", RESOURCETYPE_DISK, "Z:", ERROR_NOT_SUPPORTED},
        {"\\\\nosuchnode\\c$", RESOURCETYPE_DISK, nullptr, ERROR_BAD_NETPATH},
        {"\\\\127.0.1.5\\c$", RESOURCETYPE_DISK, nullptr, ERROR_BAD_NETPATH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remote);
        // Cleared so that the code read below must come from this Connect, which has to both
        // return its error and set it as the last error.
        SetLastError(0);
        EXPECT_EQ(Connect(c.remote, c.type, c.local), c.error);
        EXPECT_EQ(GetLastError(), c.error);
        // A refused request must leave no connection behind, and cancelling even a malformed name
        // reports just that.
        EXPECT_EQ(WNetCancelConnection2A(c.remote, 0, FALSE), static_cast<DWORD>(ERROR_NOT_CONNECTED));
    }
    EXPECT_EQ(WNetAddConnection2A(nullptr, nullptr, nullptr, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WNetCancelConnection2A(nullptr, 0, FALSE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Share, AWrongKeyIsAccessDenied) {
    StartAgent();
    // The temporary stream closes at the end of this statement, so the new 32-byte key is in the
    // file before Connect runs.
    std::ofstream(node(0).root + "/cluster.key", std::ios::binary | std::ios::trunc) << std::string(32, 'z');
    EXPECT_EQ(Connect("\\\\127.0.1.2\\c$"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WNetCancelConnection2A("\\\\127.0.1.2\\c$", 0, FALSE), static_cast<DWORD>(ERROR_NOT_CONNECTED));
}

} // namespace
} // namespace agenttest

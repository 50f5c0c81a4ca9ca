// Another node's registry through its agent, with the calls the library's
// registry reader makes, as node1 reads node2.
#include "tobjplat/win32/network.h"
#include "tobjplat/win32/registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "agent_fixture.h"
#include "testing/fault.h"

namespace agenttest {
namespace {

using Clock = std::chrono::steady_clock;

// Lies below HKEY_LOCAL_MACHINE. Tests write it locally as node2 and then read it from node1
// through the agent.
constexpr char kTestKey[] = "SOFTWARE\\AgentTest";

// Copies the text's bytes as they are, zeros inside it included, and adds no terminator. Where a
// test wants a terminator stored, it passes the length explicitly.
std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// A socket of this process at address:port that takes connections (listening)
// or refuses them (bound only), and never answers.
class Silent {
public:
    // Failures are kept in ok_ for the test to check, since a constructor cannot use ASSERT. The
    // caller's port must be free at that address.
    Silent(const std::string &address, uint16_t port, bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // Lets the bind succeed although earlier connections on the same address and port may
        // still be in their closing state.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        // A listening socket completes connections from its backlog even though accept is never
        // called, so the client connects and then hears nothing. Without listen, the system
        // refuses the connection.
        ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
              (!listening || listen(fd_, 8) == 0);
    }
    ~Silent() { close(fd_); }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// Holds the two handles of a remote read: the connected root and a key below it. A test that
// closes one itself sets it to null, so that TearDown leaves it alone.
class RemoteRegistry : public AgentTest {
protected:
    // Connects node1 to node2's HKEY_LOCAL_MACHINE and opens `key` for reading.
    void Open(const std::string &key = kTestKey) {
        // Each ASSERT only leaves this helper, not the test that called it. A handle that was
        // obtained before a failure is still closed by TearDown.
        ASSERT_EQ(RegConnectRegistryA("\\\\127.0.1.2", HKEY_LOCAL_MACHINE, &root_), ERROR_SUCCESS);
        ASSERT_EQ(RegOpenKeyExA(root_, key.c_str(), 0, KEY_READ, &key_), ERROR_SUCCESS);
    }
    void TearDown() override {
        if (key_)
            RegCloseKey(key_);
        if (root_)
            RegCloseKey(root_);
        AgentTest::TearDown();
    }
    HKEY root_ = nullptr;
    HKEY key_ = nullptr;
};

// One registry value as raw bytes, used both to write it on node2 and to compare what comes back.
struct TypedValue {
    const char *name;
    DWORD type;
    std::vector<uint8_t> data;
};

// The agent must pass on type and bytes without interpreting them: no terminator is added to a
// string and no number has its bytes turned round.
TEST_F(RemoteRegistry, ReadsEachValueTypeAsStored) {
    // The explicit lengths keep the zeros that a plain literal would lose. The list is a, 0, b, c,
    // 0, 0, which makes 6 bytes, and the expandable string has 14 characters and its terminator,
    // which makes 15. The table also holds an empty value, an unterminated string, a type given as
    // a bare number and the key's unnamed default value.
    const std::vector<TypedValue> values = {
        {"Text", REG_SZ, Bytes(std::string("node2\0", 6))},
        {"Unterminated", REG_SZ, Bytes("no end")},
        {"Expand", REG_EXPAND_SZ, Bytes(std::string("%SystemRoot%\\x\0", 15))},
        {"Binary", REG_BINARY, {0x00, 0xFF, 0x10, 0x00}},
        {"Empty", REG_BINARY, {}},
        {"Number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"BigEndian", REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}},
        {"List", REG_MULTI_SZ, Bytes(std::string("a\0bc\0\0", 6))},
        {"OtherType", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"", REG_SZ, Bytes(std::string("default\0", 8))},
    };
    for (const TypedValue &v : values)
        SetValue(1, kTestKey, v.name, v.type, v.data);
    StartAgent();
    Open();
    for (const TypedValue &v : values) {
        SCOPED_TRACE(v.name);
        DWORD type = 0;
        // Filled with a marker byte, so that a write past the reported size can be seen. The
        // longest value has 15 bytes, so the index size is always inside the buffer.
        std::vector<uint8_t> buffer(1024, 0xEE);
        DWORD size = static_cast<DWORD>(buffer.size());
        ASSERT_EQ(RegQueryValueExA(key_, v.name, nullptr, &type, buffer.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, v.type);
        ASSERT_EQ(size, v.data.size());
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), v.data);
        EXPECT_EQ(buffer[size], 0xEE) << "nothing is written behind the data";
    }
}

// A remote value of 2000 bytes is asked for in three ways: size only, into a buffer that is too
// small, and with a buffer whose size is not given.
TEST_F(RemoteRegistry, SizeQueriesAndShortBuffersFollowTheLocalRules) {
    SetValue(1, kTestKey, "Long", REG_BINARY, std::vector<uint8_t>(2000, 0x5A));
    StartAgent();
    Open();
    DWORD type = 0;
    DWORD size = 0;
    // A null buffer asks for the size and type only, and that is a success.
    EXPECT_EQ(RegQueryValueExA(key_, "Long", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2000u);
    EXPECT_EQ(type, REG_BINARY);
    std::vector<uint8_t> small(1024);
    size = static_cast<DWORD>(small.size());
    // 1024 bytes are too few for 2000. The call fails but sets size to what is needed, so a caller
    // can allocate and try again.
    EXPECT_EQ(RegQueryValueExA(key_, "Long", nullptr, &type, small.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 2000u);
    std::vector<uint8_t> room(4096);
    // A buffer without a size cannot be filled within bounds, so this is an error even though the
    // buffer would have been large enough.
    EXPECT_EQ(RegQueryValueExA(key_, "Long", nullptr, nullptr, room.data(), nullptr),
              ERROR_INVALID_PARAMETER);
}

// Values come back in the order in which they were written, by an index that starts at 0.
TEST_F(RemoteRegistry, EnumeratesValuesInTheirOrder) {
    SetValue(1, kTestKey, "First", REG_SZ, Bytes(std::string("one\0", 4)));
    SetValue(1, kTestKey, "Second", REG_DWORD, {2, 0, 0, 0});
    SetValue(1, kTestKey, "Third", REG_BINARY, {3});
    StartAgent();
    Open();
    const std::vector<std::string> names = {"First", "Second", "Third"};
    for (DWORD i = 0; i < names.size(); ++i) {
        char name[64];
        // On the way in this is the room in the buffer; on the way out it is the length of the
        // name without its terminator. It must be set again before each call.
        DWORD length = sizeof name;
        DWORD type = 0;
        uint8_t data[64];
        DWORD size = sizeof data;
        ASSERT_EQ(RegEnumValueA(key_, i, name, &length, nullptr, &type, data, &size), ERROR_SUCCESS);
        EXPECT_EQ(std::string(name, length), names[i]);
    }
    char name[4];
    DWORD length = sizeof name;
    // Index 1 is "Second", whose six characters do not fit into four bytes. The needed length is
    // still reported, as the check below shows.
    EXPECT_EQ(RegEnumValueA(key_, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA)
        << "a name that does not fit";
    EXPECT_EQ(length, 6u);
    // The failed call left 6 here, more than the buffer holds, so it is set back before the next
    // call.
    length = sizeof name;
    // With three values the last index is 2, so index 3 is the end of the list.
    EXPECT_EQ(RegEnumValueA(key_, 3, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

// Tries to set, add, delete and create through remote handles, then looks at the registry as node2
// to see that nothing changed. Checking the codes alone would not show a write that was carried
// out and then reported as refused.
TEST_F(RemoteRegistry, WritesAreRefusedAndChangeNothing) {
    SetValue(1, kTestKey, "Kept", REG_SZ, Bytes("old"));
    StartAgent();
    Open();
    HKEY rw = nullptr;
    // Asking for full access succeeds even though writing is not possible. The refusal comes with
    // the write itself, so a reader that asks for more than it needs still works.
    ASSERT_EQ(RegOpenKeyExA(root_, kTestKey, 0, KEY_ALL_ACCESS, &rw), ERROR_SUCCESS);
    const BYTE data[] = "new";
    // The read-only key, the key opened for full access and the root must all refuse in the same
    // way.
    for (HKEY key : {key_, rw, root_}) {
        EXPECT_EQ(RegSetValueExA(key, "Kept", 0, REG_SZ, data, sizeof data), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegSetValueExA(key, "Added", 0, REG_SZ, data, sizeof data), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteValueA(key, "Kept"), ERROR_ACCESS_DENIED);
    }
    HKEY made = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root_, "SOFTWARE\\Made", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(made, nullptr);
    RegCloseKey(rw);
    // From here the calls are local to node2, so they see what is stored there and not an answer
    // from the agent.
    OnNode(1, [&] {
        HKEY local = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ, &local), ERROR_SUCCESS);
        char text[16] = {};
        DWORD size = sizeof text;
        EXPECT_EQ(RegQueryValueExA(local, "Kept", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size),
                  ERROR_SUCCESS);
        // The value was stored as three bytes without a terminator, so it is compared by its size.
        EXPECT_EQ(std::string(text, size), "old");
        EXPECT_EQ(RegQueryValueExA(local, "Added", nullptr, nullptr, nullptr, nullptr),
                  ERROR_FILE_NOT_FOUND);
        RegCloseKey(local);
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Made", 0, KEY_READ, &local),
                  ERROR_FILE_NOT_FOUND);
    });
}

// An absent key or value is told apart from a malformed path: a subkey that begins with a
// backslash gives ERROR_BAD_PATHNAME. The output handle stays null after a failed open.
TEST_F(RemoteRegistry, MissingKeysAndValuesAreNotFound) {
    SetValue(1, kTestKey, "There", REG_SZ, Bytes("x"));
    StartAgent();
    Open();
    HKEY none = nullptr;
    EXPECT_EQ(RegOpenKeyExA(root_, "SOFTWARE\\NoSuchKey", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(RegOpenKeyExA(root_, "\\Bad", 0, KEY_READ, &none), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegQueryValueExA(key_, "Missing", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
}

// The machine may be given by host name in either case, by address, or without the leading
// backslashes. All four must lead to node2.
TEST_F(RemoteRegistry, ReadsTheComputerNameByHostNameAsTheLibraryDoes) {
    StartAgent();
    for (const char *machine : {"\\\\node2", "\\\\NODE2", "\\\\127.0.1.2", "node2"}) {
        SCOPED_TRACE(machine);
        HKEY root = nullptr;
        ASSERT_EQ(RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(root, kComputerNameKey, 0, KEY_READ, &key), ERROR_SUCCESS);
        char name[1025] = {};
        // One less than the buffer, which was filled with zeros, so the name is terminated for the
        // string comparison even if the stored bytes were not.
        DWORD size = 1024;
        DWORD type = 0;
        EXPECT_EQ(RegQueryValueExA(key, "ComputerName", nullptr, &type, reinterpret_cast<BYTE *>(name),
                                   &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_STREQ(name, "node2");
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
    }
}

// A null or empty name gives back the predefined root itself and not a new connection, so it works
// although no agent runs here. The name read is that of node1, the current node.
TEST_F(RemoteRegistry, NoMachineNameIsThisMachine) {
    // The cast gives both entries the same type; a bare nullptr beside a string would leave the
    // list without a common type.
    for (const char *machine : {static_cast<const char *>(nullptr), ""}) {
        HKEY root = nullptr;
        ASSERT_EQ(RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS);
        EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(root, kComputerNameKey, 0, KEY_READ, &key), ERROR_SUCCESS);
        char name[64] = {};
        DWORD size = sizeof name;
        EXPECT_EQ(RegQueryValueExA(key, "ComputerName", nullptr, nullptr, reinterpret_cast<BYTE *>(name),
                                   &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(name, "node1");
        RegCloseKey(key);
    }
}

// The agent runs, so each code comes from the argument in its row. An unknown host, a malformed
// name, a root that is not served and a value that is no root each have their own error.
TEST_F(RemoteRegistry, ConnectionFailuresGiveTheirCodes) {
    StartAgent();
    struct Case {
        const char *machine;
        HKEY root;
        LONG error;
    };
    const Case cases[] = {
        {"\\\\nosuchnode", HKEY_LOCAL_MACHINE, ERROR_BAD_NETPATH},
        {"\\\\127.0.1.2\\extra", HKEY_LOCAL_MACHINE, ERROR_INVALID_NAME},
        {"\\\\", HKEY_LOCAL_MACHINE, ERROR_INVALID_NAME},
        {"\\\\127.0.1.2", HKEY_CURRENT_USER, ERROR_ACCESS_DENIED},
        {"\\\\127.0.1.2", reinterpret_cast<HKEY>(0x1234), ERROR_INVALID_HANDLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.machine);
        // Starts out non-null, so the check for null shows that the failing call cleared it.
        HKEY root = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(RegConnectRegistryA(c.machine, c.root, &root), c.error);
        EXPECT_EQ(root, nullptr);
    }
    EXPECT_EQ(RegConnectRegistryA("\\\\127.0.1.2", HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
}

// A key that does not match and a key that is not there give the caller the same code. Only
// node1's file is changed, so node2's agent goes on with its own.
TEST_F(RemoteRegistry, AWrongOrMissingKeyIsRefusedAndLogged) {
    StartAgent();
    std::string wrong(32, 'k');
    std::ofstream(node(0).root + "/cluster.key", std::ios::binary | std::ios::trunc) << wrong;
    HKEY root = nullptr;
    EXPECT_EQ(RegConnectRegistryA("\\\\127.0.1.2", HKEY_LOCAL_MACHINE, &root), ERROR_ACCESS_DENIED);
    // This is the agent's side of the first refusal. The file is removed only after this check, so
    // the entry belongs to the wrong key.
    EXPECT_TRUE(LogShows("does not prove the cluster key")) << AgentLog();
    std::filesystem::remove(node(0).root + "/cluster.key");
    EXPECT_EQ(RegConnectRegistryA("\\\\127.0.1.2", HKEY_LOCAL_MACHINE, &root), ERROR_ACCESS_DENIED);
    EXPECT_EQ(root, nullptr);
}

TEST_F(RemoteRegistry, ANodeThatDoesNotAnswerGivesBadNetpathWithinTheBound) {
    // 127.0.1.3 takes the connection and says nothing; 127.0.1.4 refuses it.
    const Silent silent("127.0.1.3", port(), true);
    const Silent refusing("127.0.1.4", port(), false);
    ASSERT_TRUE(silent.ok() && refusing.ok());
    for (const char *machine : {"\\\\127.0.1.3", "\\\\127.0.1.4"}) {
        SCOPED_TRACE(machine);
        const auto start = Clock::now();
        HKEY root = nullptr;
        EXPECT_EQ(RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, &root), ERROR_BAD_NETPATH);
        // The silent host is the one that needs this limit: the connection succeeds there, so only
        // a time-out in the client can end the wait.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4500));
    }
}

TEST_F(RemoteRegistry, TheConnectionEndsOnceIdleAfterTheLastHandle) {
    StartAgent();
    Open(kComputerNameKey);
    char name[64];
    DWORD size = sizeof name;
    ASSERT_EQ(RegQueryValueExA(key_, "ComputerName", nullptr, nullptr, reinterpret_cast<BYTE *>(name), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(root_), ERROR_SUCCESS);
    root_ = nullptr;
    // The subkey keeps the connection.
    size = sizeof name;
    EXPECT_EQ(RegQueryValueExA(key_, "ComputerName", nullptr, nullptr, reinterpret_cast<BYTE *>(name), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key_), ERROR_SUCCESS);
    key_ = nullptr;
    // Kept for the platform's idle limit (1 s), then closed.
    EXPECT_FALSE(LogShows("closed after 4 requests", std::chrono::milliseconds(300))) << AgentLog();
    EXPECT_TRUE(LogShows("closed after 4 requests: the peer closed")) << AgentLog();
}

// The key was opened while the agent ran. Losing the connection later gives ERROR_UNEXP_NET_ERR,
// which callers can tell from the ERROR_BAD_NETPATH of a machine that could not be reached at all.
TEST_F(RemoteRegistry, AStoppedAgentBreaksTheHandle) {
    StartAgent();
    Open(kComputerNameKey);
    StopAgent();
    char name[64];
    DWORD size = sizeof name;
    EXPECT_EQ(RegQueryValueExA(key_, "ComputerName", nullptr, nullptr, reinterpret_cast<BYTE *>(name), &size),
              ERROR_UNEXP_NET_ERR);
}

// No agent runs here, so the call would give the same error without the gate. The fired count is
// what proves that the injected fault was used.
TEST_F(RemoteRegistry, TheFaultGateFailsAConnection) {
    tobjplat::fault::FailCall(tobjplat::fault::Fn::RegConnectRegistryA, 1, ERROR_BAD_NETPATH);
    HKEY root = nullptr;
    EXPECT_EQ(RegConnectRegistryA("\\\\127.0.1.2", HKEY_LOCAL_MACHINE, &root), ERROR_BAD_NETPATH);
    EXPECT_EQ(tobjplat::fault::Fired(tobjplat::fault::Fn::RegConnectRegistryA), 1u);
    // The fault settings are shared by the process, so they are cleared before other tests make
    // their calls.
    tobjplat::fault::Clear();
}

} // namespace
} // namespace agenttest

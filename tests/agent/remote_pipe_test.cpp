// Pipes of another node through its agent: node1 (this process) is the client
// of a pipe that this process also serves as node2, which node2's agent reaches
// in node2's pipe folder.
#include "tobjplat/win32/files.h"
#include "tobjplat/win32/pipes.h"
#include "tobjplat/win32/process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent_fixture.h"
#include "kit/pipe_io.h"

namespace agenttest {
namespace {

using Clock = std::chrono::steady_clock;

// After the escapes this is \\node2\pipe\TOBJMgr, the full path that a client on another node
// uses.
constexpr char kRemote[] = "\\\\node2\\pipe\\TOBJMgr";
// Milliseconds. The server gives this as the pipe's default time-out, and a client's default wait
// is measured against it.
constexpr DWORD kDefault = 250;

// Keeps a list of the handles that tests open, so a test that stops at a failed ASSERT still
// releases its pipe ends.
class RemotePipe : public AgentTest {
protected:
    // The handles are closed before the base class takes down the nodes they belong to.
    void TearDown() override {
        for (const HANDLE h : opened_)
            CloseHandle(h);
        AgentTest::TearDown();
    }
    // An instance of node2's pipe TOBJMgr, made by this process as node2.
    HANDLE Serve(DWORD max = 1) {
        // The local path is resolved for the current node, so the call has to run as node2 to put
        // the pipe there. With max at 1, one connected client is enough to make the pipe busy.
        const HANDLE h = OnNode(1, [max] {
            return CreateNamedPipeA("\\\\.\\pipe\\TOBJMgr", PIPE_ACCESS_DUPLEX, 0, max, 0, 0,
                                    kDefault, nullptr);
        });
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        opened_.push_back(h);
        return h;
    }
    // A failure is returned and not asserted, so that each caller can decide what it expects.
    HANDLE Open(const char *path = kRemote, DWORD access = GENERIC_READ | GENERIC_WRITE) {
        const HANDLE h = CreateFileA(path, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            opened_.push_back(h);
        return h;
    }
    void Close(HANDLE h) {
        // Taken off the list first, or TearDown would close the same handle a second time.
        std::erase(opened_, h);
        EXPECT_TRUE(CloseHandle(h));
    }
    // Returns the error of an open, or ERROR_SUCCESS after closing the handle again. The last
    // error is cleared beforehand so that an old code cannot be taken for the result of this call.
    static DWORD OpenError(const char *path) {
        SetLastError(ERROR_SUCCESS);
        const HANDLE h = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        CloseHandle(h);
        return ERROR_SUCCESS;
    }
    // Turns the wait's result into one code, as OpenError does. Without a timeout argument the
    // wait uses the default time-out that the pipe's server set.
    static DWORD WaitError(const char *path, DWORD timeout = NMPWAIT_USE_DEFAULT_WAIT) {
        SetLastError(ERROR_SUCCESS);
        return WaitNamedPipeA(path, timeout) ? ERROR_SUCCESS : GetLastError();
    }

private:
    std::vector<HANDLE> opened_;
};

// Counts the entries of /proc/self/fd. The descriptor that reads the directory is counted too, but
// it is there at each call, so two counts can still be compared.
size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Follows one connection from the wait to the close, with data in both directions, and checks at
// the end that this process has no descriptor left over from it.
TEST_F(RemotePipe, AClientOfAnotherNodeExchangesThroughItsAgent) {
    StartAgent();
    const HANDLE server = Serve();
    // Taken once the server's instance exists, because that handle stays open through the last
    // comparison as well.
    const size_t descriptors = OpenDescriptors();
    EXPECT_EQ(WaitError(kRemote), static_cast<DWORD>(ERROR_SUCCESS));
    const HANDLE client = Open();
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    // The client came in before this call, so it returns FALSE with ERROR_PIPE_CONNECTED. For a
    // server that means a usable connection.
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));

    ASSERT_TRUE(kit::PipePut(server, "hi"));
    EXPECT_EQ(kit::PipeGet(client, 2), "hi");
    ASSERT_TRUE(kit::PipePut(client, "ping"));
    EXPECT_EQ(kit::PipeGet(server, 4), "ping");

    // Larger than a frame either way: cut into frames and put together again.
    std::string big(100000, '\0');
    // The pattern repeats after 23 bytes, which divides no power of two, so a lost or swapped
    // block of such a size shows up. Losing 4096 bytes, for example, would shift the letters by 2.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    // This process holds both ends. A write that fills the buffers would wait for a reader, so
    // writing needs a thread of its own.
    std::thread writing([&] { EXPECT_TRUE(kit::PipePut(server, big)); });
    EXPECT_EQ(kit::PipeGet(client, big.size()), big);
    writing.join();
    const std::string up = big.substr(0, 30000);
    std::thread sending([&] { EXPECT_TRUE(kit::PipePut(client, up)); });
    EXPECT_EQ(kit::PipeGet(server, up.size()), up);
    sending.join();

    // A peek sees bytes once they have crossed, without taking them.
    ASSERT_TRUE(kit::PipePut(server, "abc"));
    DWORD available = 0;
    char seen[4] = {};
    DWORD copied = 0;
    // The bytes arrive through the agent some time after the write returned, so the first peeks
    // may see fewer than three. The loop sleeps for at most 300 times 5 ms, or 1.5 seconds.
    for (int i = 0; i < 300 && available < 3; ++i) {
        ASSERT_TRUE(PeekNamedPipe(client, seen, sizeof seen, &copied, &available, nullptr));
        if (available < 3)
            Sleep(5);
    }
    EXPECT_EQ(available, 3u);
    EXPECT_EQ(std::string(seen, copied), "abc");
    EXPECT_EQ(kit::PipeGet(client, 3), "abc");

    // The server's disconnect ends the relay: the client's reads break.
    ASSERT_TRUE(DisconnectNamedPipe(server));
    char byte = 0;
    DWORD n = 9;
    EXPECT_FALSE(ReadFile(client, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(PeekNamedPipe(client, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_TRUE(LogShows("relays a pipe")) << AgentLog();
    Close(client);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the wait's and the relay's connections are closed";
}

// One pipe instance serves two clients in turn, first from node1 through the agent and then from
// node2 itself. Both use a path with the node's name in it.
TEST_F(RemotePipe, TheNotificationExchangeOfTheLibrary) {
    StartAgent();
    const HANDLE server = Serve();
    // The server of the link manager: each client gets one byte, then the instance is freed.
    std::thread serving([&] {
        for (int i = 0; i < 2; ++i) {
            // A client may connect before the server gets here. ERROR_PIPE_CONNECTED then counts
            // as a success, and treating it as a failure would leave that client without its byte.
            if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
                return;
            kit::PipePut(server, "1");
            char byte = 0;
            DWORD n = 0;
            ReadFile(server, &byte, 1, &n, nullptr); // until the client is gone
            // Frees the only instance. Without it the second round could not accept a new client.
            DisconnectNamedPipe(server);
        }
    });
    // The client side as the library runs it, through the node's computer name:
    // from node1, then from node2 itself, whose own name leads to its own pipe.
    for (const size_t from : {0, 1}) {
        SCOPED_TRACE(from);
        // Changes which node this process acts as. The path below also differs in case on node2,
        // so both the host and the pipe name must match regardless of case.
        SwitchTo(from);
        const char *path = from == 0 ? kRemote : "\\\\NODE2\\PIPE\\tobjmgr";
        ASSERT_TRUE(WaitNamedPipeA(path, NMPWAIT_USE_DEFAULT_WAIT)) << GetLastError();
        HANDLE pipe = INVALID_HANDLE_VALUE;
        // A successful wait does not reserve the instance, and the server may still be busy with
        // the previous client. Busy is therefore tried again, for about a second at most, while
        // another error fails the test.
        for (int attempt = 0; attempt < 200 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
            pipe = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE) {
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
                Sleep(5);
            }
        }
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
        char reply[4] = {};
        DWORD n = 0;
        EXPECT_TRUE(ReadFile(pipe, reply, sizeof reply, &n, nullptr));
        EXPECT_EQ(std::string(reply, n), "1");
        EXPECT_TRUE(CloseHandle(pipe));
    }
    SwitchTo(0);
    serving.join();
    EXPECT_TRUE(LogShows("relays a pipe")) << AgentLog();
}

// Goes from no pipe to a free one to a busy one. Missing and busy must stay distinct across the
// agent, since a client can wait for a busy pipe but has nothing to wait for when there is none.
TEST_F(RemotePipe, MissingAndBusyPipesOfAnotherNode) {
    StartAgent();
    EXPECT_EQ(WaitError(kRemote), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(OpenError(kRemote), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    Serve();
    // Takes the only instance and keeps it, so the open and the waits below find the pipe busy.
    ASSERT_NE(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenError(kRemote), static_cast<DWORD>(ERROR_PIPE_BUSY));
    const auto start = Clock::now();
    EXPECT_EQ(WaitError(kRemote), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    // Only a lower bound is checked. A wait that gave up before 250 ms would not have used the
    // time-out set by node2's server.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kDefault))
        << "the remote server's default time-out";
    EXPECT_EQ(WaitError(kRemote, 50), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
}

// The pipe exists in node2's folder, but without an agent node1 must not reach it. The code is
// that of an unreachable machine and not that of a missing pipe, for a known host as well as an
// unknown one.
TEST_F(RemotePipe, NoAgentOrNoHostIsABadNetPath) {
    Serve();
    EXPECT_EQ(WaitError(kRemote), static_cast<DWORD>(ERROR_BAD_NETPATH)) << "no agent runs";
    EXPECT_EQ(OpenError(kRemote), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(OpenError("\\\\127.0.1.2\\pipe\\TOBJMgr"), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(OpenError("\\\\nosuchnode\\pipe\\TOBJMgr"), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(WaitError("\\\\nosuchnode\\pipe\\TOBJMgr"), static_cast<DWORD>(ERROR_BAD_NETPATH));
}

// Only node1's key file is replaced, by one of the same valid length. The pipe is there and free,
// so the refusal can only come from the key, and it must not look like a missing pipe.
TEST_F(RemotePipe, AWrongKeyIsAccessDenied) {
    StartAgent();
    Serve();
    std::ofstream(node(0).root + "/cluster.key", std::ios::binary | std::ios::trunc)
        << std::string(32, 'z');
    EXPECT_EQ(OpenError(kRemote), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WaitError(kRemote), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace
} // namespace agenttest

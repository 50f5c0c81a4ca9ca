// Local named pipes: servers and their instances, clients' opens and waits,
// reads, writes and peeks on both ends, and the ends of connections.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/machine_test.h"
#include "kit/pipe_io.h"
#include "testing/fault.h"
#include "tobjplat/win32/files.h"
#include "tobjplat/node/machine.h"
#include "tobjplat/win32/pipes.h"
#include "tobjplat/win32/process.h"
#include "tobjplat/win32/registry.h"

namespace {

using Clock = std::chrono::steady_clock;
using tobjplat::fault::Fn;
namespace fault = tobjplat::fault;

// Drives the Win32 named pipe calls from both ends inside one process and checks each result
// together with the code left in GetLastError. Server makes an instance, Client opens it, and
// bytes then pass between the two handles until one side closes or the server disconnects. Where a
// call has to block, a second thread does the act that ends the wait. The pipes live under the
// root folder named by TOBJ_MACHINE, so tests that move or unset that variable put it back at
// their end.
constexpr char kPipe[] = "\\\\.\\pipe\\TOBJMgr";
// The default access of Client, which suits a duplex pipe. The test of one-way pipes passes a
// single right instead.
constexpr DWORD kBoth = GENERIC_READ | GENERIC_WRITE;

// Entries of a folder of /proc/self: open descriptors, or the process's threads.
size_t Entries(const char *folder) {
    size_t n = 0;
    // The count for /proc/self/fd includes the descriptor the iterator itself holds on the folder.
    // Two counts can therefore be compared with each other, but one alone is not the number
    // otherwise open.
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// The helpers hand out raw handles and the fixture keeps no list of them, so a test body closes
// what it opens. A handle left open would keep the shared pipe name in use for later calls in the
// same process.
class Pipes : public kit::MachineTest {
protected:
    // Makes one more instance of the pipe in byte mode with blocking calls. On failure it returns
    // INVALID_HANDLE_VALUE and the reason is in GetLastError, which callers read before making
    // another call. The name comes last because nearly all callers use the default one.
    HANDLE Server(DWORD max = 1, DWORD timeout = 0, DWORD mode = PIPE_ACCESS_DUPLEX,
                  const char *name = kPipe) {
        return CreateNamedPipeA(name, mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, max,
                                512, 512, timeout, nullptr);
    }
    // Opens without waiting: when all instances are taken it fails at once with ERROR_PIPE_BUSY,
    // so a caller that may meet a busy pipe waits or tries again itself.
    static HANDLE Client(const char *path = kPipe, DWORD access = kBoth) {
        return CreateFileA(path, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // Turns a one-byte read into an error code. The last error is cleared first, so a code left by
    // an earlier call cannot pass for this one's. The read blocks while the peer is connected and
    // silent, and a byte that does arrive is thrown away, so it belongs where the connection has
    // ended or is about to.
    static DWORD ReadError(HANDLE h) {
        char byte = 0;
        DWORD n = 7;
        SetLastError(ERROR_SUCCESS);
        return ReadFile(h, &byte, 1, &n, nullptr) ? ERROR_SUCCESS : GetLastError();
    }
    // Stores the name the node answers to in the registry. The ASSERT lines leave only this helper
    // when they fail, and the calling test goes on.
    void SetComputerName(const std::string &name) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                  "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the terminating zero as well: "Node1" is stored as 6 bytes.
        ASSERT_EQ(RegSetValueExA(key, "ComputerName", 0, REG_SZ,
                                 reinterpret_cast<const BYTE *>(name.c_str()),
                                 static_cast<DWORD>(name.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

// One thread can play both ends here because the small writes are held by the pipe until the other
// side reads them; no write waits for its reader.
TEST_F(Pipes, ServerAndClientExchangeBothWays) {
    const HANDLE server = Server();
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    // The pipe's name and the word "pipe" ignore case.
    const HANDLE client = Client("\\\\.\\PIPE\\tobjmgr");
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    // FALSE with ERROR_PIPE_CONNECTED is a good outcome: the connection exists and can be used, as
    // the exchange below shows. Server code must treat it like success.
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED))
        << "the client came before the server waited";

    ASSERT_TRUE(kit::PipePut(client, "ping"));
    char seen[8] = {};
    DWORD copied = 0;
    DWORD available = 0;
    DWORD left = 9;
    // Copies two of the four bytes. The available count still covers all four, and the count left
    // in the message is 0 since a byte pipe has no messages; it starts as 9 to show that the call
    // writes it.
    ASSERT_TRUE(PeekNamedPipe(server, seen, 2, &copied, &available, &left));
    EXPECT_EQ(std::string(seen, copied), "pi");
    EXPECT_EQ(available, 4u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(kit::PipeGet(server, 4), "ping") << "a peek takes nothing";
    // Without a buffer the peek only asks how much is waiting, and zero bytes on a live connection
    // is a success.
    ASSERT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 0u);

    ASSERT_TRUE(kit::PipePut(server, "pong!"));
    EXPECT_EQ(kit::PipeGet(client, 5), "pong!");
    DWORD none = 5;
    EXPECT_TRUE(ReadFile(client, seen, 0, &none, nullptr));
    EXPECT_EQ(none, 0u) << "a read of nothing returns at once";

    // The client goes: what it sent before still arrives, then the end.
    ASSERT_TRUE(kit::PipePut(client, "bye"));
    ASSERT_TRUE(CloseHandle(client));
    // The peek must come before the bytes are read. While "bye" is still waiting the closed client
    // does not show, and only after the three bytes are taken do peek and read report the broken
    // pipe.
    ASSERT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 3u);
    EXPECT_EQ(kit::PipeGet(server, 3), "bye");
    EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(ReadError(server), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    DWORD n = 9;
    EXPECT_FALSE(WriteFile(server, "x", 1, &n, nullptr)) << "and no SIGPIPE ends the test";
    // The two directions fail differently once the peer is gone: a read gives ERROR_BROKEN_PIPE
    // and a write ERROR_NO_DATA. The count is set from 9 to 0 on the failed write.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(CloseHandle(server));
    EXPECT_FALSE(CloseHandle(server));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Server thread and clients move in step: the server sends a letter, waits for the client's "k",
// then disconnects and goes round again. The same handle serves all three clients.
TEST_F(Pipes, OneInstanceServesClientsInTurn) {
    const HANDLE server = Server(1, 2000);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    constexpr int kClients = 3;
    // Filled by the serving thread alone and read after the join, so it needs no lock.
    std::vector<DWORD> connects;
    std::thread serving([&] {
        for (int i = 0; i < kClients; ++i) {
            // The client may open before or during this wait, so both a plain success and
            // ERROR_PIPE_CONNECTED are accepted at the end.
            const BOOL waited = ConnectNamedPipe(server, nullptr);
            connects.push_back(waited ? ERROR_SUCCESS : GetLastError());
            kit::PipePut(server, std::string(1, static_cast<char>('a' + i)));
            // Waits for the client's word that it read, then frees the instance.
            kit::PipeGet(server, 1);
            // A disconnect throws away bytes the client has not read yet. Without the wait for the
            // client's answer, the letter could be lost.
            DisconnectNamedPipe(server);
        }
    });
    for (int i = 0; i < kClients; ++i) {
        // Uses the 2000 ms the server gave as its default. Success only says that an instance was
        // free, it does not reserve one.
        ASSERT_TRUE(WaitNamedPipeA(kPipe, NMPWAIT_USE_DEFAULT_WAIT)) << i << ": " << GetLastError();
        // The instance may still be on its way back to free after the wait.
        HANDLE client = INVALID_HANDLE_VALUE;
        // At most 200 tries with 5 ms between them, so about a second. ERROR_PIPE_BUSY is the only
        // reason to try again; another code ends the test.
        for (int attempt = 0; attempt < 200 && client == INVALID_HANDLE_VALUE; ++attempt) {
            client = Client();
            if (client == INVALID_HANDLE_VALUE) {
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
                Sleep(5);
            }
        }
        ASSERT_NE(client, INVALID_HANDLE_VALUE);
        EXPECT_EQ(kit::PipeGet(client, 1), std::string(1, static_cast<char>('a' + i)));
        ASSERT_TRUE(kit::PipePut(client, "k"));
        // The read blocks until the server thread has taken the "k" and disconnected, so it also
        // puts the failing write below after the disconnect.
        EXPECT_EQ(ReadError(client), static_cast<DWORD>(ERROR_BROKEN_PIPE))
            << "the server's disconnect ends the client's connection";
        DWORD n = 0;
        EXPECT_FALSE(WriteFile(client, "x", 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
        CloseHandle(client);
    }
    serving.join();
    for (const DWORD c : connects)
        EXPECT_TRUE(c == ERROR_SUCCESS || c == ERROR_PIPE_CONNECTED) << c;
    // The last round already disconnected the instance, so there is no connection left to end.
    EXPECT_FALSE(DisconnectNamedPipe(server));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    CloseHandle(server);
}

TEST_F(Pipes, InstancesAreLimitedAndEachClientHoldsOne) {
    const HANDLE first = Server(2);
    const HANDLE second = Server(2);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    // The same limit with both places taken is ERROR_PIPE_BUSY. A different limit is
    // ERROR_ACCESS_DENIED even though the pipe is just as full, so callers can tell a mismatch
    // from a shortage.
    EXPECT_EQ(Server(2), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    EXPECT_EQ(Server(3), INVALID_HANDLE_VALUE) << "later instances keep the first's limit";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The flag asks to be the first instance, and that refusal also comes ahead of the busy one.
    EXPECT_EQ(Server(2, 0, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    const HANDLE a = Client();
    const HANDLE b = Client();
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    // Each client is served by one instance: what each instance writes reaches one client.
    ASSERT_TRUE(kit::PipePut(first, "1"));
    ASSERT_TRUE(kit::PipePut(second, "2"));
    // Which instance serves which client is not fixed, so both orders are accepted. The first
    // character is what a read, and so tells which instance a holds.
    const std::string got = kit::PipeGet(a, 1) + kit::PipeGet(b, 1);
    EXPECT_TRUE(got == "12" || got == "21") << got;

    // A client that closes keeps its instance taken until the server disconnects it.
    CloseHandle(a);
    EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    // With "12" client a was served by first, with "21" by second. The instance picked here is the
    // one whose client has closed.
    const HANDLE freed = got[0] == '1' ? first : second;
    ASSERT_TRUE(DisconnectNamedPipe(freed));
    const HANDLE c = Client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE) << GetLastError();
    // The other instance is still held by b, so c can only have landed on the freed one, and the
    // byte written there must reach it.
    ASSERT_TRUE(kit::PipePut(freed, "3"));
    EXPECT_EQ(kit::PipeGet(c, 1), "3");
    // Handle a is left out because it was closed above.
    for (const HANDLE h : {b, c, first, second})
        EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Pipes, WaitHonoursTheServersDefaultTimeOut) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WaitNamedPipeA(kPipe, NMPWAIT_USE_DEFAULT_WAIT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no server";
    // Even an endless wait needs a pipe to wait for. A missing one is an error at once, not
    // something that may still appear.
    EXPECT_FALSE(WaitNamedPipeA(kPipe, NMPWAIT_WAIT_FOREVER)) << "no server: at once";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    constexpr DWORD kDefault = 300;
    const HANDLE server = Server(1, kDefault);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The wait leaves the instance free, and the open that follows takes it.
    EXPECT_TRUE(WaitNamedPipeA(kPipe, NMPWAIT_USE_DEFAULT_WAIT)) << "a free instance";
    const HANDLE client = Client();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);

    auto start = Clock::now();
    EXPECT_FALSE(WaitNamedPipeA(kPipe, NMPWAIT_USE_DEFAULT_WAIT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    // Only the lower bound is checked, since a busy machine may wake the thread late.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kDefault)) << "waited the default";
    start = Clock::now();
    // A time given in the call replaces the server's default: 60 ms here, not 300.
    EXPECT_FALSE(WaitNamedPipeA(kPipe, 60));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60)) << "waited the time asked";

    // An instance freed during the wait ends it.
    std::thread freeing([&] {
        // The pause gives the main thread time to begin waiting. Should the disconnect come first,
        // the wait finds a free instance and succeeds as well.
        Sleep(50);
        DisconnectNamedPipe(server);
    });
    EXPECT_TRUE(WaitNamedPipeA(kPipe, NMPWAIT_WAIT_FOREVER)) << GetLastError();
    freeing.join();
    CloseHandle(client);

    // The server's pipe closed during a wait: the pipe is gone.
    const HANDLE taker = Client();
    // The only instance is taken again, so the next wait cannot succeed at once and has to end
    // through the close.
    ASSERT_NE(taker, INVALID_HANDLE_VALUE);
    std::thread closing([&] {
        Sleep(50);
        CloseHandle(server);
    });
    EXPECT_FALSE(WaitNamedPipeA(kPipe, NMPWAIT_WAIT_FOREVER));
    // The waiter gets the same code as for a pipe that never existed, while the client already
    // connected sees a broken pipe.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    closing.join();
    EXPECT_EQ(ReadError(taker), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(taker);
}

TEST_F(Pipes, AServerThatClosesWithoutWritingBreaksTheClientsRead) {
    const HANDLE server = Server();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const HANDLE client = Client(kPipe, GENERIC_READ);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    // The pause lets the read below start and block before the handle closes, so the test covers a
    // read that is interrupted.
    std::thread closing([&] {
        Sleep(30);
        CloseHandle(server);
    });
    char reply[4];
    DWORD n = 9;
    EXPECT_FALSE(ReadFile(client, reply, sizeof reply, &n, nullptr)) << "the read waited, then broke";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(n, 0u);
    closing.join();
    // The name is gone as soon as the server's handle closes, although the first client still
    // holds its own handle.
    EXPECT_EQ(Client(), INVALID_HANDLE_VALUE) << "the pipe went with its last instance";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(client);
}

TEST_F(Pipes, ClosingAnInstanceEndsAWaitingConnect) {
    const HANDLE server = Server();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    DWORD error = 0;
    std::thread waiting([&] {
        error = ConnectNamedPipe(server, nullptr) ? ERROR_SUCCESS : GetLastError();
    });
    // The thread has to be inside ConnectNamedPipe before the handle closes, because the code
    // expected below is that of a wait cut short.
    Sleep(30);
    CloseHandle(server);
    // The join orders the thread's write to error before the check that reads it.
    waiting.join();
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST_F(Pipes, TheDirectionsOfThePipeBindBothEnds) {
    const HANDLE server = Server(1, 0, PIPE_ACCESS_OUTBOUND);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The direction is checked before the connection: a read on this outbound pipe is denied
    // although no client is there, while the permitted write below reports ERROR_PIPE_LISTENING.
    EXPECT_EQ(ReadError(server), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A refused open takes no instance. The pipe has just one, and the reading client further down
    // still gets it.
    EXPECT_EQ(Client(kPipe, GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(server, "x", 1, &n, nullptr)) << "no client yet";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
    // The peek is not refused for its direction; with no client yet it reports the listening
    // state.
    EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));

    const HANDLE client = Client(kPipe, GENERIC_READ);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(WriteFile(client, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(kit::PipePut(server, "ok"));
    EXPECT_EQ(kit::PipeGet(client, 2), "ok");
    CloseHandle(client);
    CloseHandle(server);

    // The mirror case: with data flowing only to the server, a client that asks to read is
    // refused.
    const HANDLE inbound = Server(1, 0, PIPE_ACCESS_INBOUND);
    ASSERT_NE(inbound, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Client(kPipe, GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(inbound);
}

// One refused call to CreateNamedPipeA: its arguments, the error expected and a label for the
// failure message.
struct BadServer {
    const char *what;
    std::string name;
    DWORD open_mode;
    DWORD pipe_mode;
    DWORD max;
    DWORD error;
};

TEST_F(Pipes, BadNamesAndModesAreRefused) {
    // 80 characters after the prefix is the longest name accepted. The "too long" row adds one
    // more and gets an error of its own rather than ERROR_INVALID_NAME.
    const std::string longest(80, 'n');
    // Each row spoils one thing and leaves the rest valid, so the error can only come from that. A
    // pipe mode of 0 means byte type, byte reads and blocking calls, and 256 instances is one
    // above the highest count, 255.
    const std::vector<BadServer> cases = {
        {"no name", "\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"a slash", "\\\\.\\pipe\\a/b", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"a backslash", "\\\\.\\pipe\\a\\b", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"dot dot", "\\\\.\\pipe\\..", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"a control character", "\\\\.\\pipe\\a\tb", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"too long", "\\\\.\\pipe\\" + longest + "n", PIPE_ACCESS_DUPLEX, 0, 1,
         ERROR_FILENAME_EXCED_RANGE},
        {"another computer", "\\\\node2\\pipe\\x", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"no pipe folder", "\\\\.\\pip\\x", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"no direction", "\\\\.\\pipe\\x", 0, 0, 1, ERROR_INVALID_PARAMETER},
        {"overlapped", "\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX | 0x40000000, 0, 1,
         ERROR_INVALID_PARAMETER},
        {"message mode", "\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX,
         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, ERROR_INVALID_PARAMETER},
        {"no wait", "\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, ERROR_INVALID_PARAMETER},
        {"no instance", "\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, 0, 0, ERROR_INVALID_PARAMETER},
        {"too many instances", "\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, 0, 256,
         ERROR_INVALID_PARAMETER},
    };
    for (const BadServer &c : cases) {
        // Clears the code of the row before, which is often the same one and could hide a call
        // that sets none.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateNamedPipeA(c.name.c_str(), c.open_mode, c.pipe_mode, c.max, 0, 0, 0,
                                   nullptr),
                  INVALID_HANDLE_VALUE)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The longest name is good, and a client's bad name is refused the same way.
    const std::string good = "\\\\.\\pipe\\" + longest;
    const HANDLE server = Server(1, 0, PIPE_ACCESS_DUPLEX, good.c_str());
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    const HANDLE client = Client(good.c_str());
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(client);
    CloseHandle(server);
    EXPECT_EQ(Client("\\\\.\\pipe\\..\\x"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_FALSE(WaitNamedPipeA("\\\\.\\pipe\\a/b", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST_F(Pipes, TheComputerNameOfThisNodeIsThisNode) {
    SetComputerName("Node1");
    const HANDLE server = Server();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The name was stored as "Node1" and is used here as "NODE1" and "node1", so computer names
    // ignore case too.
    EXPECT_TRUE(WaitNamedPipeA("\\\\NODE1\\pipe\\TOBJMgr", NMPWAIT_USE_DEFAULT_WAIT))
        << GetLastError();
    const HANDLE client = Client("\\\\node1\\pipe\\TOBJMgr", GENERIC_READ);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(kit::PipePut(server, "hi"));
    EXPECT_EQ(kit::PipeGet(client, 2), "hi");
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(Pipes, ALongMachineRootStillHoldsPipes) {
    // The two folder names and their slashes add 162 characters to the root, more than a Unix
    // socket address can hold. The next line confirms it for the platform at hand.
    const std::string deep = root() + "/" + std::string(100, 'r') + "/" + std::string(60, 's');
    ASSERT_GT(deep.size(), sizeof(sockaddr_un{}.sun_path));
    setenv("TOBJ_MACHINE", deep.c_str(), 1);
    // The variable alone makes no node; the new root has to be set up before pipes can be made
    // under it.
    ASSERT_EQ(tobjplat::MachineInit(), ERROR_SUCCESS);
    const HANDLE server = Server();
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    const HANDLE client = Client();
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    // The pipe appears in the node's pipes folder under its name in lower case, which fits with
    // names that ignore case.
    EXPECT_TRUE(std::filesystem::exists(deep + "/pipes/tobjmgr"));
    CloseHandle(client);
    CloseHandle(server);
    EXPECT_FALSE(std::filesystem::exists(deep + "/pipes/tobjmgr")) << "removed with the pipe";
    setenv("TOBJ_MACHINE", root().c_str(), 1);
}

TEST_F(Pipes, NoNodeNoPipe) {
    unsetenv("TOBJ_MACHINE");
    EXPECT_EQ(Server(), INVALID_HANDLE_VALUE);
    // No node at all is ERROR_PATH_NOT_FOUND, as distinct from ERROR_FILE_NOT_FOUND for a pipe
    // missing on a node that exists.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    setenv("TOBJ_MACHINE", root().c_str(), 1);
}

TEST_F(Pipes, ALiveSocketIsAnotherServersAndOneLeftBehindIsNoPipe) {
    std::filesystem::create_directories(root() + "/pipes");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = root() + "/pipes/tobjmgr";
    // The address must hold the path and its terminating zero, hence >= and not >. This check is
    // also what keeps the strcpy below within the field.
    if (path.size() >= sizeof address.sun_path)
        GTEST_SKIP() << "the test's root is too long for a direct socket address";
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Listening, the socket stands for the server of another process.
    ASSERT_EQ(listen(fd, 4), 0);
    // A listener that answers at the pipe's path keeps the name, so this process may not add an
    // instance to it.
    EXPECT_EQ(Server(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Closed, it is what a server that died leaves behind.
    close(fd);
    // Closing a Unix socket does not remove its file, which is why the path alone cannot prove
    // that a server is alive.
    ASSERT_TRUE(std::filesystem::exists(path));

    // Nobody listens behind the file, so the result is the one for a missing pipe rather than a
    // time-out.
    EXPECT_FALSE(WaitNamedPipeA(kPipe, 1000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    const HANDLE server = Server();
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << "the stale socket is replaced";
    const HANDLE client = Client();
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(Pipes, ConnectionsLeaveNoDescriptorOrThreadBehind) {
    // Taken before the first pipe exists, so whatever the rounds leave behind shows as a
    // difference at the end. A leak of one descriptor in each round would add 3.
    const size_t fds = Entries("/proc/self/fd");
    const size_t threads = Entries("/proc/self/task");
    for (int round = 0; round < 3; ++round) {
        const HANDLE server = Server(PIPE_UNLIMITED_INSTANCES);
        const HANDLE other = Server(PIPE_UNLIMITED_INSTANCES);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(WaitNamedPipeA(kPipe, 0));
        const HANDLE client = Client();
        ASSERT_NE(client, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(kit::PipePut(client, "x"));
        // The client may have landed on either instance. The test counts on a read from the idle
        // one failing rather than blocking, so anything but "x" points to the other.
        const HANDLE served = kit::PipeGet(server, 1) == "x" ? server : other;
        DisconnectNamedPipe(served);
        CloseHandle(client);
        CloseHandle(server);
        CloseHandle(other);
    }
    EXPECT_EQ(Entries("/proc/self/fd"), fds);
    EXPECT_EQ(Entries("/proc/self/task"), threads);
}

TEST_F(Pipes, FaultsReachEveryPipeCall) {
    const HANDLE server = Server();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const HANDLE client = Client();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // Pairs a function's fault number with a call that goes through that function.
    struct Case {
        Fn fn;
        std::function<BOOL()> call;
    };
    // The injected fault has to stand in for the real work: a real read would block on the empty
    // pipe, and a real disconnect would end the connection that the later rows and the short read
    // below still use.
    const std::vector<Case> cases = {
        {Fn::CreateNamedPipeA, [&] { return Server() != INVALID_HANDLE_VALUE; }},
        {Fn::ConnectNamedPipe, [&] { return ConnectNamedPipe(server, nullptr); }},
        {Fn::DisconnectNamedPipe, [&] { return DisconnectNamedPipe(server); }},
        {Fn::WaitNamedPipeA, [&] { return WaitNamedPipeA(kPipe, 0); }},
        {Fn::PeekNamedPipe, [&] { return PeekNamedPipe(server, nullptr, 0, nullptr, &n, nullptr); }},
        {Fn::CreateFileA, [&] { return Client() != INVALID_HANDLE_VALUE; }},
        {Fn::ReadFile, [&] { return ReadFile(server, &n, 1, &n, nullptr); }},
        {Fn::WriteFile, [&] { return WriteFile(client, "x", 1, &n, nullptr); }},
    };
    for (const Case &c : cases) {
        fault::Clear(); // counts each call from here
        fault::FailCall(c.fn, 1, ERROR_IO_DEVICE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(c.call()) << static_cast<int>(c.fn);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE)) << static_cast<int>(c.fn);
        // Exactly one firing shows that the error came from the fault and not from the call's own
        // checks.
        EXPECT_EQ(fault::Fired(c.fn), 1u) << static_cast<int>(c.fn);
        fault::Clear();
    }
    // A short read of a pipe moves what the fault allows and zeroes the rest.
    ASSERT_TRUE(kit::PipePut(client, "abcd"));
    fault::Clear();
    // Limits one read to 2 bytes. The buffer starts as question marks, so the two zeros after "ab"
    // must have been written by the call.
    fault::ShortTransfer(Fn::ReadFile, 1, 2);
    char got[4] = {'?', '?', '?', '?'};
    ASSERT_TRUE(ReadFile(server, got, 4, &n, nullptr));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(got, 4), std::string("ab\0\0", 4));
    // The bytes held back by the short read stay in the pipe and arrive with the next one.
    EXPECT_EQ(kit::PipeGet(server, 2), "cd");
    CloseHandle(client);
    CloseHandle(server);
}

// Needs no node, so it uses no fixture. The steady clock does not jump when the system time is
// set, and only the lower bound is sure.
TEST(PlatformSleep, SleepsAtLeastTheTimeAsked) {
    Sleep(0);
    const auto start = Clock::now();
    Sleep(20);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
}

} // namespace

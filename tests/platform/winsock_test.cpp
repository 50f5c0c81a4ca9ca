// Windows Sockets of the platform layer: start-up, name lookup through the
// node's hosts file, address text.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/machine_test.h"
#include "testing/fault.h"
#include "tobjplat/win32/registry.h"
#include "tobjplat/win32/winsock.h"

namespace {

namespace fault = tobjplat::fault;

// Checks start-up counting, host lookup, address parsing and formatting, and injected faults of
// the Windows Sockets calls. The fixture writes a hosts file and names it in the registry, so a
// test that expects a listed name to resolve calls Start and Hosts first, and TearDown pays back
// the start-ups that Start counted. A lookup returns a pointer into a buffer that the same
// thread's next lookup reuses, so a result is read before the next one is asked for. Dotted
// formats the raw address bytes by itself, because inet_ntoa is under test here too.
std::string Dotted(const char *address) {
    uint8_t b[4];
    std::memcpy(b, address, 4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

// The bytes land in memory in the order given, so the result is in network order whatever the byte
// order of the machine that runs the test.
in_addr Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    in_addr in;
    in.S_un.S_un_b = {a, b, c, d};
    return in;
}

class WinsockTest : public kit::MachineTest {
protected:
    void SetUp() override {
        kit::MachineTest::SetUp();
        hosts_ = root() + "/hosts";
    }
    void TearDown() override {
        // The test sees started_ before it is lowered: a count of 2 is compared as 2, 1 and 0,
        // which gives two cleanups. Start-ups that a test makes by calling WSAStartup itself are
        // not counted here, so that test has to balance them.
        while (started_-- > 0)
            WSACleanup();
        kit::MachineTest::TearDown();
    }
    // The count goes up after the assertion, so a refused start-up leaves TearDown nothing to pay
    // back. A failed ASSERT returns from this helper, not from the test that called it.
    void Start() {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        ++started_;
    }
    // RegCreateKeyExA opens the key when it exists already, so a later call in the same test
    // simply replaces the value.
    void SetNetwork(const char *name, DWORD type, const void *data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\tobjplat\\Network", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The node resolves through `text` as its hosts file; `system` lets names
    // the file lacks go on to the system resolver.
    void Hosts(const std::string &text, bool system = false) {
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // lookup can read it. Opening it truncates the file: a second call replaces the earlier
        // hosts text instead of adding to it.
        std::ofstream(hosts_) << text;
        // The extra byte is the terminating null, which belongs to the data of a REG_SZ value.
        SetNetwork("HostsFile", REG_SZ, hosts_.c_str(), static_cast<DWORD>(hosts_.size() + 1));
        // The 0 is written out as well, so a call with system false turns off what an earlier call
        // in the same test turned on.
        const DWORD use = system ? 1 : 0;
        SetNetwork("UseSystemResolver", REG_DWORD, &use, sizeof use);
    }
    const std::string &hosts_path() const { return hosts_; }

private:
    std::string hosts_;
    int started_ = 0;
};

TEST_F(WinsockTest, LookupBeforeStartUpFailsWithNotInitialised) {
    // The name is in the hosts file, so the missing start-up is the one reason left for the lookup
    // to fail.
    Hosts("127.0.1.1 node1\n");
    SetLastError(0);
    EXPECT_EQ(gethostbyname("node1"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSANOTINITIALISED, 10093);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(WinsockTest, StartUpNegotiatesTheVersionAndCountsItsCalls) {
    // MAKEWORD puts the major version in the low byte, so version 1.0 is 0x0001. Requests above
    // 2.2 are answered with 2.2: 2.9 and 3.0 both give 0x0202. Major version 0 is refused, yet the
    // data is still filled in.
    const struct {
        WORD requested;
        int result;
        WORD given;
    } cases[] = {
        {MAKEWORD(1, 1), 0, 0x0101}, {MAKEWORD(1, 0), 0, 0x0001}, {MAKEWORD(2, 2), 0, 0x0202},
        {MAKEWORD(2, 9), 0, 0x0202}, {MAKEWORD(3, 0), 0, 0x0202},
        {MAKEWORD(0, 5), WSAVERNOTSUPPORTED, 0x0202},
    };
    int counted = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        WSADATA data;
        // A pattern that matches no expected value, so a field that WSAStartup left unwritten
        // shows up as a failure.
        std::memset(&data, 0x5A, sizeof data);
        SetLastError(77);
        EXPECT_EQ(WSAStartup(c.requested, &data), c.result);
        EXPECT_EQ(GetLastError(), 77u) << "WSAStartup reports by its result only";
        EXPECT_EQ(data.wVersion, c.given);
        EXPECT_EQ(data.wHighVersion, 0x0202);
        EXPECT_STREQ(data.szSystemStatus, "Running");
        // Adds 1 for a successful row. Five of the six rows succeed, so five cleanups must work
        // and the sixth must fail.
        counted += c.result == 0;
    }
    // This refused call must not count either, or the last cleanup below would succeed.
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), WSAEFAULT);
    for (int i = 0; i < counted; ++i)
        EXPECT_EQ(WSACleanup(), 0) << "cleanup " << i;
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR) << "only the successful start-ups were counted";
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(WinsockTest, TheHostsFileWinsOverTheSystemResolver) {
    Start();
    Hosts("127.0.1.5 localhost\n", true);
    const hostent *host = gethostbyname("localhost");
    ASSERT_NE(host, nullptr) << WSAGetLastError();
    EXPECT_EQ(Dotted(host->h_addr_list[0]), "127.0.1.5");
    EXPECT_EQ(host->h_addr_list[1], nullptr);
}

TEST_F(WinsockTest, HostsFileNamesMatchInAnyLetterCase) {
    Start();
    Hosts("# the cluster\n::1 Node2\n\n127.0.1.2\tNode2  n2-alias # the second node\n"
          "127.0.1.3 node2\n");
    for (const char *name : {"Node2", "node2", "NODE2", "N2-ALIAS"}) {
        SCOPED_TRACE(name);
        const hostent *host = gethostbyname(name);
        ASSERT_NE(host, nullptr) << WSAGetLastError();
        // The name comes back as the file spells it, even when the lookup used the alias or other
        // letter case.
        EXPECT_STREQ(host->h_name, "Node2");
        ASSERT_NE(host->h_aliases[0], nullptr);
        EXPECT_STREQ(host->h_aliases[0], "n2-alias");
        EXPECT_EQ(host->h_aliases[1], nullptr);
        EXPECT_EQ(host->h_addrtype, AF_INET);
        EXPECT_EQ(host->h_length, 4);
        EXPECT_EQ(Dotted(host->h_addr), "127.0.1.2") << "the first IPv4 line that names it";
        EXPECT_EQ(host->h_addr_list[1], nullptr);
    }
}

TEST_F(WinsockTest, NamesNobodyKnowsAreNotFound) {
    Start();
    Hosts("127.0.1.1 node1\n");
    const struct {
        const char *name;
        int error;
    } cases[] = {
        {"node9", WSAHOST_NOT_FOUND},
        {"node1.", WSAHOST_NOT_FOUND},
        {"", WSAHOST_NOT_FOUND},
        {nullptr, WSAEFAULT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // Cleared for each row, so an error left by the row before cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(gethostbyname(c.name), nullptr);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    const std::string long_name(256, 'a');
    // The file lists this very name, so its length is what turns it away.
    Hosts("127.0.1.1 " + long_name + "\n");
    EXPECT_EQ(gethostbyname(long_name.c_str()), nullptr) << "longer than a host name can be";
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_EQ(WSAHOST_NOT_FOUND, 11001);
}

TEST_F(WinsockTest, WithoutAHostsFileOnlyAddressesResolve) {
    Start();
    Hosts("127.0.1.1 node1\n");
    // The registry still names the path, so this covers a configured file that is gone. The lookup
    // reports an unknown name, not a file error.
    std::remove(hosts_path().c_str());
    EXPECT_EQ(gethostbyname("node1"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    const hostent *host = gethostbyname("127.0.1.1");
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->h_name, "127.0.1.1");
}

TEST_F(WinsockTest, AnAddressIsItsOwnHostEntry) {
    Start();
    Hosts("");
    const struct {
        const char *name, *address;
    } cases[] = {{"198.18.0.1", "198.18.0.1"}, {"0x7f.1", "127.0.0.1"}, {"127.0.1.010", "127.0.1.8"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const hostent *host = gethostbyname(c.name);
        ASSERT_NE(host, nullptr) << WSAGetLastError();
        EXPECT_STREQ(host->h_name, c.name);
        EXPECT_EQ(host->h_aliases[0], nullptr);
        EXPECT_EQ(Dotted(host->h_addr_list[0]), c.address);
    }
}

// "localhost" is in the system's own hosts file: the system resolver answers
// it without asking a name server.
TEST_F(WinsockTest, NamesTheHostsFileLacksGoToTheSystemResolverUnlessItIsOff) {
    Start();
    Hosts("127.0.1.1 node1\n", true);
    const hostent *host = gethostbyname("localhost");
    ASSERT_NE(host, nullptr) << WSAGetLastError();
    EXPECT_EQ(Dotted(host->h_addr_list[0]), "127.0.0.1");
    // The hosts text is the same as before, so the switch alone makes the difference.
    Hosts("127.0.1.1 node1\n", false);
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST_F(WinsockTest, EachThreadHasItsOwnResultBuffers) {
    Start();
    Hosts("127.0.1.1 node1\n127.0.1.2 node2\n");
    const hostent *mine = gethostbyname("node1");
    const char *text = inet_ntoa(Address(127, 1, 2, 3));
    ASSERT_NE(mine, nullptr);
    std::string other_name, other_text;
    const hostent *other = nullptr;
    // The thread makes no start-up of its own; the one from Start serves it too. It copies its
    // results into strings before it ends, because the buffers belong to that thread, and join
    // makes them ready for the checks below.
    std::thread([&] {
        other = gethostbyname("node2");
        other_name = other ? other->h_name : "";
        other_text = inet_ntoa(Address(198, 18, 2, 1));
    }).join();
    EXPECT_NE(other, mine);
    EXPECT_EQ(other_name, "node2");
    EXPECT_EQ(other_text, "198.18.2.1");
    EXPECT_STREQ(mine->h_name, "node1") << "another thread's lookup left this one's result alone";
    EXPECT_EQ(Dotted(mine->h_addr), "127.0.1.1");
    EXPECT_STREQ(text, "127.1.2.3");
    // The pointer is the same as before, so what mine points to now describes node2.
    EXPECT_EQ(gethostbyname("node2"), mine) << "the thread's next lookup reuses its buffer";
    EXPECT_STREQ(mine->h_name, "node2");
}

TEST_F(WinsockTest, InetAddrReadsTheFormsOfWindowsSockets) {
    const struct {
        const char *text;
        DWORD address; // in network order, as bytes a.b.c.d
        uint8_t bytes[4];
    } ok[] = {
        {"127.0.1.2", 0, {127, 0, 1, 2}},       {"0", 0, {0, 0, 0, 0}},
        {"10.65535", 0, {10, 0, 255, 255}},    {"10.1.258", 0, {10, 1, 1, 2}},
        {"0x7F.0.0.01", 0, {127, 0, 0, 1}},    {"0100000001", 0, {1, 0, 0, 1}},
        {"3232235777", 0, {192, 168, 1, 1}},
    };
    for (const auto &c : ok) {
        SCOPED_TRACE(c.text);
        DWORD expected = 0;
        std::memcpy(&expected, c.bytes, 4);
        EXPECT_EQ(inet_addr(c.text), expected);
    }
    // Some of these are one past a limit: 256 for one byte, 16777216 (2^24) for the three bytes
    // after the first part, 4294967296 (2^32) for a whole address. In 08 the leading 0 means
    // octal, which has no digit 8.
    for (const char *bad : {"", "1.2.3.256", "1.2.3.4.5", "1.2.3.", ".1.2.3", "1..2", "1.2.3.4 ",
                            "08.1.1.1", "0x", "1.16777216", "4294967296", "a.b.c.d", "node1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(inet_addr(bad), static_cast<DWORD>(INADDR_NONE));
    }
    EXPECT_EQ(inet_addr(nullptr), static_cast<DWORD>(INADDR_NONE));
}

// No Start here or in the test above: converting address text needs no start-up.
TEST_F(WinsockTest, InetNtoaGivesDottedDecimal) {
    EXPECT_STREQ(inet_ntoa(Address(127, 0, 1, 2)), "127.0.1.2");
    EXPECT_STREQ(inet_ntoa(Address(0, 0, 0, 0)), "0.0.0.0");
    EXPECT_STREQ(inet_ntoa(Address(255, 255, 255, 255)), "255.255.255.255");
    in_addr in;
    in.s_addr = inet_addr("198.18.0.7");
    EXPECT_STREQ(inet_ntoa(in), "198.18.0.7");
}

TEST_F(WinsockTest, FaultsFailTheCallsAsTheirContractsSay) {
    fault::FailCall(fault::Fn::WSAStartup, 1, WSASYSNOTREADY);
    WSADATA data;
    // Even a refused start-up must leave the last error alone, so this 5 has to survive the call.
    SetLastError(5);
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), WSASYSNOTREADY);
    EXPECT_EQ(GetLastError(), 5u);
    Start();
    Hosts("127.0.1.1 node1\n");
    fault::FailCall(fault::Fn::gethostbyname, 1, WSATRY_AGAIN);
    EXPECT_EQ(gethostbyname("node1"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSATRY_AGAIN);
    // The fault was set for one call, so the next lookup works again.
    EXPECT_NE(gethostbyname("node1"), nullptr);
    fault::FailCall(fault::Fn::inet_ntoa, 1, WSAEINVAL);
    EXPECT_EQ(inet_ntoa(Address(127, 0, 0, 4)), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    fault::FailCall(fault::Fn::inet_addr, 1, WSAEINVAL);
    EXPECT_EQ(inet_addr("127.0.0.4"), static_cast<DWORD>(INADDR_NONE));
    // This cleanup does not lower started_, so TearDown still makes one for the Start above.
    fault::FailCall(fault::Fn::WSACleanup, 1, WSAEINPROGRESS);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINPROGRESS);
    // A call that was made to fail is counted as well: the refused WSAStartup and the one in Start
    // make 2.
    EXPECT_EQ(fault::Calls(fault::Fn::WSAStartup), 2u);
}

} // namespace

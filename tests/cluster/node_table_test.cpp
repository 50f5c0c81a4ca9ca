// The node table build on a scripted cluster manager: the status and message
// of every failing step, the calls in the order of the contract, and what the
// build holds released on every path; nodes that can't be looked up or
// connected; nothing in the diagnostic log. Names resolve through this node's
// hosts file only, so no lookup leaves the host.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "interposed_calls.h"
#include "kit/machine_test.h"
#include "node_table_util.h"
#include "testing/fault.h"
#include "tobjlib.h"
#include "tobjplat/node/hosts.h"

namespace {

using nodetest::At;
using nodetest::Build;
using nodetest::GoodScript;
using nodetest::RunBuild;
using nodetest::ScriptedCm;
using tobjplat::fault::Fn;

// Every ordinal of a build that gets as far as the node names, in order.
std::vector<DWORD> FullCalls(size_t names) {
    // Ordinals 1 to 3 ask for the version, the context size and the node limit, 4 sets up the
    // context, 7 and 9 give the local node and the list, 8 runs once per name and 5 deletes the
    // context. Three names give 1, 2, 3, 4, 7, 9, 8, 8, 8, 5. A name that fails counts too, so
    // FullCalls(1) also fits a build that stops at its first name.
    std::vector<DWORD> calls = {1, 2, 3, 4, 7, 9};
    calls.insert(calls.end(), names, 8);
    calls.push_back(5);
    return calls;
}

// The numbers differ from the positions in the list, so a message that names node 30 shows that
// the node's number was printed and not its index.
const std::vector<nodetest::ScriptNode> kThreeNodes = {{10, "alpha"}, {20, "beta"}, {30, "gamma"}};

// Every test starts with a registry that names the scripted module and a hosts file whose one
// entry is `refused`. A test that needs another module or other names overwrites these after
// SetUp.
class NodeTable : public kit::MachineTest {
protected:
    void SetUp() override {
        kit::MachineTest::SetUp();
        SetText(kClusterManagerKey, kClusterManagerValue, SCRIPTED_CM_PATH);
        // A hosts file of the test's own and no system resolver.
        const std::string hosts = root() + "/hosts";
        std::ofstream(hosts) << "127.0.1.9 refused\n";
        SetText(tobjplat::kNetworkKey, tobjplat::kHostsFileValue, hosts);
        // With the system resolver off, a name that the hosts file lacks, such as `ghost`, fails
        // at once on this host.
        const DWORD off = 0;
        HKEY key = Key(tobjplat::kNetworkKey);
        RegSetValueExA(key, tobjplat::kUseSystemResolverValue, 0, REG_DWORD,
                       reinterpret_cast<const BYTE *>(&off), sizeof off);
        RegCloseKey(key);
    }

    // Creates the key when it is missing; the caller closes the handle that comes back.
    HKEY Key(const char *path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    void SetText(const char *path, const char *name, const std::string &text) {
        HKEY key = Key(path);
        // The size takes in the terminating null, which a REG_SZ value is expected to carry.
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                 DWORD(text.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // A build on `script` with the heap watched. The build's own blocks that
    // are still held come back in *held.
    Build Run(const SCRIPTED_CM &script, ScriptedCm &cm, size_t *held) {
        // The script goes in before the watch starts, so the count covers the build alone.
        cm.Set(script);
        linktest::HeapWatch watch;
        Build build = RunBuild();
        *held = watch.live();
        // A failed build hands nothing over, so each live block counts against it. A good build of
        // three nodes leaves 4 blocks with the caller, the table and three names, and *held is 0
        // when live() is 4.
        if (build.result == 1)
            *held -= build.count + 1; // the table and a name per record are the caller's
        return build;
    }

    // The outputs of a failed build: untouched, as nothing is handed out.
    static void ExpectNothingHandedOut(const Build &build) {
        // The values compared here are the presets of RunBuild; 0x1 is only compared and must not
        // be followed. The status is left to the caller, as a failed build does write that one.
        EXPECT_EQ(build.result, 0);
        EXPECT_EQ(build.table, reinterpret_cast<NODEINFO *>(0x1));
        EXPECT_EQ(build.count, 0xdeadu);
    }
};

// Each case upsets a good script at one step, and the expected calls end at that step. Ordinal 5
// follows only where the context was already set up: a failed set-up ends at 4, while a failed
// local node query ends at 7, 5.
TEST_F(NodeTable, EachFailingStepGivesItsStatusAndMessageAndReleasesItsHold) {
    struct Case {
        const char *what;
        void (*change)(SCRIPTED_CM *);
        DWORD status;
        std::string out;
        std::vector<DWORD> calls;
    };
    // For the calls tried with several values only 1 passes: context set-up fails alike for 0 and
    // 2, the node list for 0 and 3, a name for 0 and 2. The version has two checks, the call's
    // result with status 14 and the version it replies with status 4.
    const Case cases[] = {
        {"version query fails", [](SCRIPTED_CM *s) { s->versionResult = 0; }, 14, "", {1}},
        {"version 3", [](SCRIPTED_CM *s) { s->versionReply = 3; }, 4, "", {1}},
        {"no context size", [](SCRIPTED_CM *s) { s->contextSize = 0; }, 5,
         "Error getting context size(CMGetDataTypeSize\n", {1, 2}},
        {"attribute -1", [](SCRIPTED_CM *s) { s->maxNodes = -1; }, 6,
         "Error getting max nodes attribute(CMGetAttributeValue)\n", {1, 2, 3}},
        {"attribute -7, no count of nodes", [](SCRIPTED_CM *s) { s->maxNodes = -7; }, 6,
         "Error getting max nodes attribute(CMGetAttributeValue)\n", {1, 2, 3}},
        {"context set-up 0", [](SCRIPTED_CM *s) { s->initResult = 0; }, 8,
         "Error in CMInitContext\n", {1, 2, 3, 4}},
        {"context set-up 2", [](SCRIPTED_CM *s) { s->initResult = 2; }, 8,
         "Error in CMInitContext\n", {1, 2, 3, 4}},
        {"local node", [](SCRIPTED_CM *s) { s->nodeNumResult = 0; }, 11, "Error in CMGetNodeNum \n",
         {1, 2, 3, 4, 7, 5}},
        {"node list 3",
         [](SCRIPTED_CM *s) {
             // The message repeats the result and the error record, with osCode moved up behind
             // cat: 1460 stands last in the initializer but second in the text.
             s->nodeListResult = 3;
             s->listError = CMERRINFO{4, "CMGetPgrpList", "here", "no quorum", 1460};
         },
         12,
         "Error in CMGetNodeList status = (3)\n"
         "cat(4), osCode(1460), op(CMGetPgrpList), loc(here) other (no quorum)\n",
         {1, 2, 3, 4, 7, 9, 5}},
        {"node list with texts that fill their fields",
         [](SCRIPTED_CM *s) {
             // No null ends any of the three texts, so a print that looked for one would run on
             // into the next field. The runs of 33, 13 and 162 characters show that each is cut at
             // its own field. The two numbers are set after the memset, which overwrites them as
             // well.
             s->nodeListResult = 0;
             memset(&s->listError, 'x', sizeof s->listError);
             s->listError.cat = 1;
             s->listError.osCode = 2;
         },
         12,
         "Error in CMGetNodeList status = (0)\ncat(1), osCode(2), op(" + std::string(33, 'x') +
             "), loc(" + std::string(13, 'x') + ") other (" + std::string(162, 'x') + ")\n",
         {1, 2, 3, 4, 7, 9, 5}},
        {"a count beyond the list's room",
         [](SCRIPTED_CM *s) {
             // The list call itself succeeds, hence status = (1) and an empty error record. The
             // build still refuses the list, since 3 nodes are more than the 2 it has room for,
             // and asks for no name.
             s->maxNodes = 2;
             s->nodeCount = 3;
         },
         12,
         "Error in CMGetNodeList status = (1)\ncat(0), osCode(0), op(), loc() other ()\n",
         {1, 2, 3, 4, 7, 9, 5}},
        {"third node's name", [](SCRIPTED_CM *s) { s->nameResult[2] = 0; }, 10,
         "Error in CMGetNodeName for node 30\n", FullCalls(3)},
        {"first node's name 2", [](SCRIPTED_CM *s) { s->nameResult[0] = 2; }, 10,
         "Error in CMGetNodeName for node 10\n", FullCalls(1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The module is loaded anew for each case, so a load that one build kept can't be blamed
        // on the next.
        ScriptedCm cm(SCRIPTED_CM_PATH);
        ASSERT_TRUE(cm.loaded());
        // A fresh script per case keeps one case's change out of the others.
        SCRIPTED_CM script = GoodScript(kThreeNodes, 20);
        c.change(&script);
        size_t held = 0;
        const Build build = Run(script, cm, &held);
        ExpectNothingHandedOut(build);
        EXPECT_EQ(build.status, c.status);
        EXPECT_EQ(build.out, c.out);
        EXPECT_EQ(cm.Calls(), c.calls);
        EXPECT_EQ(cm.Record().breaches, 0u) << cm.Record().firstBreach;
        EXPECT_EQ(held, 0u) << "blocks of the build left behind";
        // This has to come last, because Unload clears the pointers that Calls and Record go
        // through.
        EXPECT_TRUE(cm.Unload()) << "the build kept the library loaded";
    }
    EXPECT_FALSE(Log().Exists()) << Log().Raw();
}

// A path to no file, a module that loads but lacks an ordinal, and a missing registry value each
// come back as their own status, with nothing printed. The value is changed between builds of one
// process, so the test also relies on each build reading it again.
TEST_F(NodeTable, TheBindingsStatusPassesThrough) {
    SetText(kClusterManagerKey, kClusterManagerValue, root() + "/missing.so");
    const Build missing = RunBuild();
    ExpectNothingHandedOut(missing);
    EXPECT_EQ(missing.status, kBindLoadFailed);
    SetText(kClusterManagerKey, kClusterManagerValue, STAND_IN_FIFTEEN);
    const Build fifteen = RunBuild();
    ExpectNothingHandedOut(fifteen);
    EXPECT_EQ(fifteen.status, kBindOrdinalMissing);
    HKEY key = Key(kClusterManagerKey);
    RegDeleteValueA(key, kClusterManagerValue);
    RegCloseKey(key);
    const Build none = RunBuild();
    ExpectNothingHandedOut(none);
    EXPECT_EQ(none.status, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(missing.out + fifteen.out + none.out, "");
    EXPECT_FALSE(Log().Exists());
}

TEST_F(NodeTable, ANodeListOfNoNodesGivesAnEmptyTable) {
    ScriptedCm cm(SCRIPTED_CM_PATH);
    ASSERT_TRUE(cm.loaded());
    size_t held = 0;
    const Build build = Run(GoodScript({}, 1), cm, &held);
    ASSERT_EQ(build.result, 1);
    EXPECT_EQ(build.status, 0u);
    EXPECT_EQ(build.count, 0u);
    // Success with no nodes still hands out a table block, which the caller must release. That one
    // block is what Run takes off for a count of 0.
    EXPECT_NE(build.table, nullptr);
    EXPECT_EQ(build.out, "");
    EXPECT_EQ(cm.Calls(), FullCalls(0));
    EXPECT_EQ(held, 0u);
    ReleaseNodeTable(build.table, build.count);
    EXPECT_TRUE(cm.Unload());
}

TEST_F(NodeTable, NodesThatCantBeLookedUpOrConnectedAreMarkedWithoutAMessage) {
    ScriptedCm cm(SCRIPTED_CM_PATH);
    ASSERT_TRUE(cm.loaded());
    // A name that fills the callee's buffer without a terminator, a name of
    // no host, one whose share is refused (this node holds no cluster key),
    // and the local node, which is no host either.
    SCRIPTED_CM script = GoodScript({{7, ""}, {1, "ghost"}, {2, "refused"}, {3, "self"}}, 3);
    // GoodScript wrote an empty name for node 7; this fills the whole field and leaves no null in
    // it. The build must end the name itself, and it comes back as 255 characters.
    memset(script.names[0], 'n', sizeof script.names[0]);
    size_t held = 0;
    const Build build = Run(script, cm, &held);
    ASSERT_EQ(build.result, 1) << build.out;
    EXPECT_EQ(build.status, 0u);
    ASSERT_EQ(build.count, 4u);
    EXPECT_EQ(build.out, "");
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(cm.Calls(), FullCalls(4));
    EXPECT_EQ(cm.Record().breaches, 0u) << cm.Record().firstBreach;

    EXPECT_EQ(std::string(At(build, 0).pszNodeName), std::string(255, 'n'));
    // The first name is null because it was compared above. Only `refused` is in the hosts file,
    // so it alone resolves.
    const struct {
        const char *name;
        int number;
        DWORD local;
        bool resolved;
    } expected[] = {{nullptr, 7, 0, false}, {"ghost", 1, 0, false}, {"refused", 2, 0, true},
                    {"self", 3, 1, false}};
    for (size_t i = 0; i < build.count; ++i) {
        const NODEINFO &node = At(build, i);
        const auto &e = expected[i];
        SCOPED_TRACE(node.pszNodeName);
        if (e.name != nullptr) {
            EXPECT_STREQ(node.pszNodeName, e.name);
        }
        EXPECT_EQ(node.nNodeNum, e.number);
        EXPECT_EQ(node.bLocal, e.local);
        EXPECT_EQ(node.bReachable, 0u);
        EXPECT_STREQ(node.szDescription, "");
        EXPECT_STREQ(node.szLocalName, "");
        // A failed lookup leaves the address fields as zeros and empty texts, so the rest of the
        // chain was not entered for this node.
        if (!e.resolved) {
            for (const char *field : {node.szSharePath, node.szMachineName, node.szIpAddress,
                                      node.szShareName})
                EXPECT_STREQ(field, "");
            EXPECT_EQ(node.Address.sin_family, 0);
            continue;
        }
        // The address, share path and machine name are filled in although the connection failed,
        // so bReachable is what tells a usable node from one that merely resolved.
        EXPECT_EQ(node.Address.sin_family, AF_INET);
        EXPECT_EQ(node.Address.sin_port, 0);
        // The address is held in network order, so comparing bytes gives the same answer whatever
        // the host's byte order.
        const BYTE address[4] = {127, 0, 1, 9};
        EXPECT_EQ(memcmp(&node.Address.sin_addr, address, 4), 0);
        EXPECT_STREQ(node.szIpAddress, "127.0.1.9");
        EXPECT_STREQ(node.szSharePath, "\\\\127.0.1.9\\c$");
        EXPECT_STREQ(node.szMachineName, "\\\\127.0.1.9");
        EXPECT_STREQ(node.szShareName, "c$");
    }
    // Every node is looked up, the local one included, but only the one that resolved gets as far
    // as a connection.
    EXPECT_EQ(tobjplat::fault::Calls(Fn::gethostbyname), 4u);
    EXPECT_EQ(tobjplat::fault::Calls(Fn::WNetAddConnection2A), 1u);
    EXPECT_GE(tobjplat::fault::Calls(Fn::WSAStartup), 1u);
    ReleaseNodeTable(build.table, build.count);
    EXPECT_FALSE(Log().Exists());
}

TEST_F(NodeTable, EachStepOfTheAddressChainEndsItForItsNodeOnly) {
    // Node 1's lookup, node 2's rendering and node 3's connection fail; the
    // node after each is still handled.
    std::ofstream(root() + "/hosts") << "127.0.1.9 n1 n2 n3 n4\n";
    ScriptedCm cm(SCRIPTED_CM_PATH);
    ASSERT_TRUE(cm.loaded());
    // Each fault hits the first call of its function, yet lands on a different node. Node 1 fails
    // its lookup and never reaches inet_ntoa, so the first rendering is node 2's; that failure
    // keeps node 2 from connecting, so the first connection is node 3's.
    tobjplat::fault::FailCall(Fn::gethostbyname, 1, WSATRY_AGAIN);
    tobjplat::fault::FailCall(Fn::inet_ntoa, 1, WSAEINVAL);
    tobjplat::fault::FailCall(Fn::WNetAddConnection2A, 1, ERROR_BAD_NETPATH);
    size_t held = 0;
    const Build build = Run(GoodScript({{1, "n1"}, {2, "n2"}, {3, "n3"}, {4, "n4"}}, 4), cm, &held);
    ASSERT_EQ(build.result, 1);
    ASSERT_EQ(build.count, 4u);
    EXPECT_EQ(build.out, "");
    EXPECT_STREQ(At(build, 0).szIpAddress, "");
    EXPECT_EQ(At(build, 0).Address.sin_family, 0);
    // The binary address is stored before it is rendered as text, so it survives the failed
    // rendering while the texts stay empty.
    EXPECT_EQ(At(build, 1).Address.sin_family, AF_INET);
    EXPECT_STREQ(At(build, 1).szIpAddress, "");
    EXPECT_STREQ(At(build, 1).szSharePath, "");
    // The share path is built before the connection is tried and stays when that fails; the
    // summary is not written.
    EXPECT_STREQ(At(build, 2).szSharePath, "\\\\127.0.1.9\\c$");
    EXPECT_STREQ(At(build, 2).szDescription, "");
    // The fourth gets as far as the connection, which this keyless node can't make.
    EXPECT_STREQ(At(build, 3).szSharePath, "\\\\127.0.1.9\\c$");
    for (size_t i = 0; i < build.count; ++i)
        EXPECT_EQ(At(build, i).bReachable, 0u) << i;
    // Each failure takes one node out of the later steps: 4 lookups, 3 renderings, 2 connections.
    EXPECT_EQ(tobjplat::fault::Calls(Fn::gethostbyname), 4u);
    EXPECT_EQ(tobjplat::fault::Calls(Fn::inet_ntoa), 3u);
    EXPECT_EQ(tobjplat::fault::Calls(Fn::WNetAddConnection2A), 2u);
    ReleaseNodeTable(build.table, build.count);
}

// The deletion is the last call, made when all the names are in, so its failure costs a printed
// line but neither the result nor the status.
TEST_F(NodeTable, AFailedContextDeletionStillGivesTheTable) {
    ScriptedCm cm(SCRIPTED_CM_PATH);
    ASSERT_TRUE(cm.loaded());
    SCRIPTED_CM script = GoodScript(kThreeNodes, 10);
    script.deleteResult = 0;
    size_t held = 0;
    const Build build = Run(script, cm, &held);
    ASSERT_EQ(build.result, 1);
    EXPECT_EQ(build.status, 0u);
    EXPECT_EQ(build.out, "Non Critical error in CMDeleteContext\n");
    ASSERT_EQ(build.count, 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(At(build, i).pszNodeName, kThreeNodes[i].name.c_str());
        EXPECT_EQ(At(build, i).nNodeNum, int(kThreeNodes[i].number));
        EXPECT_EQ(At(build, i).bLocal, i == 0 ? 1u : 0u);
    }
    EXPECT_EQ(cm.Calls(), FullCalls(3));
    EXPECT_EQ(held, 0u);
    ReleaseNodeTable(build.table, build.count);
    EXPECT_TRUE(cm.Unload());
    EXPECT_FALSE(Log().Exists());
}

TEST_F(NodeTable, EveryAllocationThatFailsReleasesWhatTheBuildHolds) {
    // The path copy, the node list, the context, the table, then each name.
    const struct {
        DWORD status;
        const char *out;
    } expected[] = {
        {kBindNoMemory, ""},
        {7, "Error getting memory for active node list \n"},
        {7, "Error getting memory for context\n"},
        {7, "Error getting memory for node DB\n"},
        {7, "Error getting memory for the name of node 10\n"},
        {7, "Error getting memory for the name of node 20\n"},
        {7, "Error getting memory for the name of node 30\n"},
    };
    // Each round fails one allocation later than the round before, until a build makes fewer than
    // nth of them and succeeds. The counter lives outside the loop because its final value is
    // checked below.
    unsigned nth = 1;
    for (;; ++nth) {
        SCOPED_TRACE(nth);
        ScriptedCm cm(SCRIPTED_CM_PATH);
        ASSERT_TRUE(cm.loaded());
        // Clearing after the module is loaded makes nth count from this round's start.
        tobjplat::fault::Clear();
        tobjplat::fault::FailCall(Fn::HeapAlloc, nth, ERROR_NOT_ENOUGH_MEMORY);
        size_t held = 0;
        const Build build = Run(GoodScript(kThreeNodes, 10), cm, &held);
        EXPECT_EQ(held, 0u);
        // The fault did not fire, so this build ran through and its table has to be released here.
        if (tobjplat::fault::Fired(Fn::HeapAlloc) == 0) {
            EXPECT_EQ(build.result, 1);
            ReleaseNodeTable(build.table, build.count);
            EXPECT_TRUE(cm.Unload());
            break;
        }
        // Stops the test before expected is read past its end, should the build make more
        // allocations than are listed.
        ASSERT_LE(nth, std::size(expected));
        ExpectNothingHandedOut(build);
        EXPECT_EQ(build.status, expected[nth - 1].status);
        EXPECT_EQ(build.out, expected[nth - 1].out);
        // The context is deleted once it was set up, and only then.
        const std::vector<DWORD> calls = cm.Calls();
        // Ordinal 4 among the calls means the context was set up, and then 5 must be the last
        // call. A failed node list or context block comes before 4, so no 5 may follow; from the
        // table block on it must. The check for an empty list guards back().
        const bool setUp = std::find(calls.begin(), calls.end(), 4u) != calls.end();
        EXPECT_EQ(!calls.empty() && calls.back() == 5u, setUp);
        EXPECT_TRUE(cm.Unload());
    }
    // Seven rounds fail and the eighth succeeds, so nth ends at 8. A lower value would mean that a
    // listed allocation is no longer made.
    EXPECT_EQ(nth, std::size(expected) + 1);
}

// Three passes end early for different reasons: an empty list, nodes of which none is reachable,
// and a build that fails because the registry value is gone. Each returns 1 and logs its own line,
// in that order.
TEST_F(NodeTable, MsgEachNodeMakesNoPassWithoutAReachableNode) {
    ScriptedCm cm(SCRIPTED_CM_PATH);
    ASSERT_TRUE(cm.loaded());
    cm.Set(GoodScript({}, 1));
    EXPECT_EQ(MsgEachNode(), 1);
    cm.Set(GoodScript({{1, "ghost"}, {2, "refused"}}, 2));
    EXPECT_EQ(MsgEachNode(), 1);
    HKEY key = Key(kClusterManagerKey);
    RegDeleteValueA(key, kClusterManagerValue);
    RegCloseKey(key);
    EXPECT_EQ(MsgEachNode(), 1);
    EXPECT_EQ(Log().Texts(), (std::vector<std::string>{
                                 "Error GetALLCMNodeList, no value for allsNum\n",
                                 "No active nodes found\n", "Error in GetALLCMNodeList\n"}));
    // The counts run over all three passes: no remote registry was asked and no pipe was sought or
    // opened.
    EXPECT_EQ(tobjplat::fault::Calls(Fn::RegConnectRegistryA), 0u);
    EXPECT_EQ(tobjplat::fault::Calls(Fn::WaitNamedPipeA), 0u);
    EXPECT_EQ(tobjplat::fault::Calls(Fn::CreateFileA), 0u);
}

} // namespace

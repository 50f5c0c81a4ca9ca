// libtobjcm.so bound as the library binds it, each ordinal called with the
// arguments of its contract: the static source on loopback nodes, its
// configuration faults, and a node without Corosync.
#include <gtest/gtest.h>

#include <sched.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cluster/cluster_private.h"
#include "kit/machine_test.h"

namespace {

class ClusterManager : public kit::MachineTest {
protected:
    void SetUp() override {
        kit::MachineTest::SetUp();
        SetText("SOFTWARE\\TARVEX\\OSD", "CMDLL", TOBJCM_PATH);
        InitClusterManagerTable(table, &binding);
    }
    void TearDown() override {
        if (binding.hModule != nullptr)
            UnbindClusterManager(&binding);
        kit::MachineTest::TearDown();
    }

    void SetText(const char *key, const char *name, const std::string &text) {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(handle, name, 0, REG_SZ,
                                 reinterpret_cast<const BYTE *>(text.c_str()),
                                 DWORD(text.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
    }

    // The static source with `nodes` as the node list file and `address` as
    // this node's address.
    std::string UseStaticList(const std::string &nodes, const std::string &address) {
        const std::string file = root() + "/nodes";
        std::ofstream(file) << nodes;
        SetText("SOFTWARE\\tobjplat\\ClusterManager", "Source", "static");
        SetText("SOFTWARE\\tobjplat\\ClusterManager", "NodeList", file);
        SetText("SOFTWARE\\tobjplat\\Network", "Address", address);
        return file;
    }

    void Bind() {
        DWORD status = 0xffff;
        ASSERT_EQ(LoadClusterManager(path, &binding, &status), 1) << "status " << status;
    }

    template <typename F> F Call(DWORD ordinal) { return ClusterManagerCall<F>(&binding, ordinal); }

    // Ordinals 1, 2, 3 and 4 as the node table calls them; the result of 4.
    int SetUpContext() {
        Bind();
        CMVERSION requested = {CM_VERSION, 0};
        CMVERSION reply = {0, 0};
        char text[CM_TEXT_SIZE] = {};
        EXPECT_NE(Call<PFN_CMGETVERSIONINFO>(CM_ORD_GET_VERSION_INFO)(&requested, &reply, text,
                                                                       sizeof text, nullptr),
                  0);
        EXPECT_EQ(reply.dwVersion, DWORD(CM_VERSION));
        size = Call<PFN_CMGETDATATYPESIZE>(CM_ORD_GET_DATA_TYPE_SIZE)(&error, nullptr, nullptr);
        EXPECT_GT(size, 0u);
        maxNodes = Call<PFN_CMGETATTRIBUTEVALUE>(CM_ORD_GET_ATTRIBUTE_VALUE)(
            &error, CM_ATTR_MAX_NODES, nullptr, nullptr);
        EXPECT_EQ(maxNodes, 384);
        context.assign(size, 0);
        return Call<PFN_CMINITCONTEXT>(CM_ORD_INIT_CONTEXT)(&error, context.data(), nullptr,
                                                             nullptr, nullptr, nullptr);
    }

    int NodeList(std::vector<DWORD> *nodes, DWORD capacity) {
        nodes->assign(capacity, 0);
        DWORD count = 0xffff;
        const int result = Call<PFN_CMGETNODELIST>(CM_ORD_GET_NODE_LIST)(
            &error, context.data(), nodes->data(), capacity, &count, nullptr, nullptr);
        if (result == 1)
            nodes->resize(count);
        return result;
    }

    std::string Name(DWORD node, int *result) {
        char name[CM_TEXT_SIZE] = {};
        DWORD unused = 0;
        *result = Call<PFN_CMGETNODENAME>(CM_ORD_GET_NODE_NAME)(
            &error, context.data(), node, name, sizeof name, &unused, nullptr, nullptr);
        return name;
    }

    CMFUNCENTRY table[CM_ORDINAL_COUNT];
    CMBINDING binding;
    char path[kClusterManagerPathSize];
    CMERRINFO error = {};
    DWORD size = 0;
    LONG maxNodes = 0;
    std::vector<unsigned char> context;
};

TEST_F(ClusterManager, TheStaticSourceGivesEveryListedNodeAndTheLocalOne) {
    UseStaticList("1 alpha 127.0.1.1\n2 beta 127.0.1.2\n3 gamma 127.0.1.3\n", "127.0.1.2");
    ASSERT_EQ(SetUpContext(), 1) << error.other;
    DWORD local = 0;
    ASSERT_EQ(Call<PFN_CMGETNODENUM>(CM_ORD_GET_NODE_NUM)(&error, context.data(), &local, nullptr,
                                                          nullptr),
              1);
    EXPECT_EQ(local, 2u);
    std::vector<DWORD> nodes;
    ASSERT_EQ(NodeList(&nodes, DWORD(maxNodes)), 1) << error.other;
    EXPECT_EQ(nodes, (std::vector<DWORD>{1, 2, 3}));
    int result = 0;
    EXPECT_EQ(Name(1, &result), "alpha");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Name(3, &result), "gamma");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Call<PFN_CMDELETECONTEXT>(CM_ORD_DELETE_CONTEXT)(&error, context.data(), nullptr,
                                                               nullptr),
              1);
}

TEST_F(ClusterManager, EachRefusedCallFillsTheErrorRecordWithItsCause) {
    UseStaticList("1 alpha 127.0.1.1\n2 beta 127.0.1.2\n3 gamma 127.0.1.3\n", "127.0.1.1");
    ASSERT_EQ(SetUpContext(), 1) << error.other;
    std::vector<DWORD> nodes;
    EXPECT_EQ(NodeList(&nodes, 2), 0);
    EXPECT_EQ(error.cat, 1u);
    EXPECT_STREQ(error.op, "CMGetPgrpList");
    EXPECT_STREQ(error.other, "3 members, the array holds 2");
    int result = 1;
    Name(9, &result);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(error.op, "CMGetNodeName");
    EXPECT_STREQ(error.other, "node 9 is no member");
    char tiny[3];
    DWORD unused = 0;
    EXPECT_EQ(Call<PFN_CMGETNODENAME>(CM_ORD_GET_NODE_NAME)(&error, context.data(), 1, tiny,
                                                            sizeof tiny, &unused, nullptr, nullptr),
              0);
    EXPECT_STREQ(error.other, "the name of node 1 needs 6 bytes");
    EXPECT_EQ(Call<PFN_CMGETATTRIBUTEVALUE>(CM_ORD_GET_ATTRIBUTE_VALUE)(&error, 5, nullptr, nullptr),
              -1);
    EXPECT_STREQ(error.other, "unknown attribute 5 (2: the most nodes)");
    EXPECT_EQ(Call<PFN_CMUNUSED>(12)(&error, context.data(), nullptr, nullptr), 0);
    EXPECT_STREQ(error.op, "ordinal 12");
    EXPECT_STREQ(error.other, "not offered by this cluster manager");
    // A version the library does not speak, and a deleted context.
    CMVERSION requested = {3, 0};
    CMVERSION reply = {0, 0};
    EXPECT_EQ(Call<PFN_CMGETVERSIONINFO>(CM_ORD_GET_VERSION_INFO)(&requested, &reply, nullptr, 0,
                                                                   nullptr),
              0);
    EXPECT_EQ(reply.dwVersion, DWORD(CM_VERSION));
    ASSERT_EQ(Call<PFN_CMDELETECONTEXT>(CM_ORD_DELETE_CONTEXT)(&error, context.data(), nullptr,
                                                               nullptr),
              1);
    DWORD local = 0;
    EXPECT_EQ(Call<PFN_CMGETNODENUM>(CM_ORD_GET_NODE_NUM)(&error, context.data(), &local, nullptr,
                                                          nullptr),
              0);
    EXPECT_STREQ(error.other, "the context is not set up");
    EXPECT_EQ(Call<PFN_CMDELETECONTEXT>(CM_ORD_DELETE_CONTEXT)(&error, context.data(), nullptr,
                                                               nullptr),
              0);
}

TEST_F(ClusterManager, AnAddressOfNoListedNodeFailsOnlyTheLocalNodeQuery) {
    const std::string file = UseStaticList("1 alpha 127.0.1.1\n", "127.0.1.9");
    ASSERT_EQ(SetUpContext(), 1) << error.other;
    DWORD local = 0;
    EXPECT_EQ(Call<PFN_CMGETNODENUM>(CM_ORD_GET_NODE_NUM)(&error, context.data(), &local, nullptr,
                                                          nullptr),
              0);
    EXPECT_EQ(std::string(error.other),
              "no node of " + file + " has this node's address 127.0.1.9");
    std::vector<DWORD> nodes;
    EXPECT_EQ(NodeList(&nodes, 384), 1);
}

TEST_F(ClusterManager, ConfigurationFaultsFailTheContextSetUpWithTheirCause) {
    const std::string missing = root() + "/no-nodes";
    const struct {
        const char *source;
        const char *nodeList; // null: not set
        const char *address;  // null: not set
        std::string why;
    } cases[] = {
        {"bogus", nullptr, nullptr,
         "unknown Source \"bogus\" in HKLM\\SOFTWARE\\tobjplat\\ClusterManager (\"corosync\" or "
         "\"static\")"},
        {"static", nullptr, "127.0.1.1",
         "the static source has no NodeList in HKLM\\SOFTWARE\\tobjplat\\ClusterManager"},
        {"static", missing.c_str(), "127.0.1.1", "can't read the node list " + missing},
        {"static", missing.c_str(), nullptr,
         "this node has no Address in HKLM\\SOFTWARE\\tobjplat\\Network"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh node for each case: values of the case before are gone.
        TearDown();
        SetUp();
        SetText("SOFTWARE\\tobjplat\\ClusterManager", "Source", c.source);
        if (c.nodeList)
            SetText("SOFTWARE\\tobjplat\\ClusterManager", "NodeList", c.nodeList);
        if (c.address)
            SetText("SOFTWARE\\tobjplat\\Network", "Address", c.address);
        EXPECT_EQ(SetUpContext(), 0);
        EXPECT_STREQ(error.op, "CMInitContext");
        EXPECT_EQ(std::string(error.other), c.why);
        EXPECT_EQ(error.cat, 2u);
        EXPECT_NE(error.osCode, 0u);
    }
}

TEST_F(ClusterManager, WithoutCorosyncTheCauseSaysSo) {
    // A network namespace of its own holds no Corosync's sockets.
    if (unshare(CLONE_NEWNET) != 0) {
        std::ifstream sockets("/proc/net/unix");
        std::stringstream all;
        all << sockets.rdbuf();
        if (all.str().find("@cmap") != std::string::npos)
            GTEST_SKIP() << "a Corosync runs here and no namespace of our own can be made";
    }
    ASSERT_EQ(SetUpContext(), 0);
    EXPECT_STREQ(error.op, "CMInitContext");
    EXPECT_STREQ(error.loc, "corosync");
    EXPECT_STREQ(error.other, "Corosync is not running on this node");
    EXPECT_EQ(error.cat, 3u);
}

} // namespace

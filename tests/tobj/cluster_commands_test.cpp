// tobj cluster init and tobj machine init --cluster: the cluster folder, and
// nodes joining it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tool_test.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// Reads in binary, as a key may hold any byte. A file that can't be opened gives empty text, the
// same as an empty file, so Snapshot also works on a folder that lacks some of its files.
std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole content. The temporary stream is closed at the end of the statement, so the
// text is in the file before the next command runs.
void Write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The permission bits without the file type. A failed stat gives 0, which can't pass for the 0600
// that the key tests expect.
unsigned Mode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Tells a file left alone from one replaced by a new file with the same text, which comparing
// contents can't do. 0 means that stat failed.
ino_t Inode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The data of a value of the test's node, as it is stored.
std::string Value(const char *key_path, const char *name, DWORD *type) {
    // Both failures return a marker text and don't rely on *type, so the caller should set it
    // beforehand.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return "<no key>";
    char data[1024];
    DWORD size = sizeof data;
    // The size goes in as the room in the buffer and comes back as the number of bytes stored,
    // with the terminator of a string counted. Data of more than 1024 bytes makes the call fail
    // and so reads as "<no value>".
    const LONG rc = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE *>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(data, size) : "<no value>";
}

// The stored form of a REG_SZ: the terminating NUL belongs to the data, so "static" is 7 bytes.
std::string Sz(const std::string &text) { return text + std::string(1, '\0'); }

// The four bytes in the machine's own order: 7445 is 0x1D15, which a little-endian machine stores
// as 15 1D 00 00.
std::string Dword(DWORD value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// Gives each test a path for one cluster folder under root(), which several machine roots can
// join. Tests change the folder through the tool or by hand and then compare Snapshot before and
// after.
class ClusterTest : public ToolTest {
protected:
    // Sets only the path; the folder appears when a test runs MakeCluster or cluster init itself.
    void SetUp() override {
        ToolTest::SetUp();
        dir_ = root() + "/cluster";
    }
    const std::string &dir() const { return dir_; }
    std::string file(const std::string &name) const { return dir_ + "/" + name; }
    // The cluster folder with its files' contents, as one text to compare.
    std::string Snapshot() const {
        return Read(file("cluster.key")) + "|" + Read(file("hosts")) + "|" + Read(file("nodes")) +
               "|" + Read(file("cluster.conf"));
    }
    // A failed ASSERT leaves only this helper: the test is marked as failed, but its body goes on.
    void MakeCluster() {
        const ToolRun run = Tobj({"cluster", "init", dir_}, false);
        ASSERT_EQ(run.code, 0) << run.err;
    }
    // Joins the node at `node` (a machine root) to the test's cluster.
    ToolRun Join(const std::string &node, const std::string &address, const std::string &name,
                 const std::vector<std::string> &more = {}) {
        // The result is returned unchecked, so that a test can expect a refusal. Only dir_ is read
        // here, which lets several threads join nodes at the same time.
        std::vector<std::string> args = {"--machine", node, "machine", "init", "--cluster", dir_,
                                         "--address", address, "--name", name};
        args.insert(args.end(), more.begin(), more.end());
        return Tobj(args, false);
    }

private:
    std::string dir_;
};

TEST_F(ClusterTest, InitMakesAPrivateKeyAndEmptyListsAndNeedsNoNode) {
    const ToolRun run = Tobj({"cluster", "init", dir()}, false);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "cluster folder " + dir() + " made (key, hosts, nodes, cluster.conf)\n");
    const std::string key = Read(file("cluster.key"));
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(Mode(file("cluster.key")), 0600u);
    // The key is secret, so its bytes must not show up in what the command prints.
    EXPECT_EQ(run.out.find(key), std::string::npos);
    EXPECT_EQ(Read(file("hosts")), "");
    EXPECT_EQ(Read(file("nodes")), "");
    EXPECT_EQ(Read(file("cluster.conf")), "agent_port=7445\n");

    const std::string other = root() + "/other";
    ASSERT_EQ(Tobj({"cluster", "init", "--agent-port", "9000", other}, false).code, 0);
    EXPECT_NE(Read(other + "/cluster.key"), key) << "every cluster has a fresh key";
    EXPECT_EQ(Read(other + "/cluster.conf"), "agent_port=9000\n");
}

TEST_F(ClusterTest, InitAgainOnACompleteFolderChangesNothing) {
    MakeCluster();
    const std::string before = Snapshot();
    const ino_t key_inode = Inode(file("cluster.key"));
    const ToolRun again = Tobj({"cluster", "init", dir()}, false);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "cluster folder " + dir() + " is complete; nothing changed\n");
    EXPECT_EQ(Snapshot(), before);
    // Equal contents alone would also fit a key file rewritten with the same bytes; the inode
    // rules out its replacement.
    EXPECT_EQ(Inode(file("cluster.key")), key_inode);
}

TEST_F(ClusterTest, InitRefusesToOverwriteAKeyOrAForeignList) {
    // Each case damages a complete folder with spoil; err is a part of the message that the next
    // init has to give.
    struct Case {
        const char *what;
        std::function<void(const std::string &)> spoil;
        std::string err;
    };
    const Case cases[] = {
        {"a key of the wrong size", [](const std::string &d) { Write(d + "/cluster.key", "short"); },
         "holds 5 bytes, not a cluster key of 32; not overwriting it"},
        {"a key without its hosts file", [](const std::string &d) { fs::remove(d + "/hosts"); },
         "holds a cluster key but no hosts; not overwriting the key"},
        {"a node list without a key",
         [](const std::string &d) {
             // The key has to go as well, or the folder would hold a key and a filled node list,
             // which is no conflict.
             fs::remove(d + "/cluster.key");
             Write(d + "/nodes", "1 node1 127.0.1.1\n");
         },
         "/nodes exists and is not empty, but"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from a new folder. Otherwise MakeCluster would run into the damage of
        // the case before and be refused itself.
        fs::remove_all(dir());
        MakeCluster();
        c.spoil(dir());
        // Taken after the damage, so the comparison shows that init neither repaired nor worsened
        // it.
        const std::string before = Snapshot();
        const ToolRun run = Tobj({"cluster", "init", dir()}, false);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(Snapshot(), before) << "a refused init changes nothing";
    }
}

TEST_F(ClusterTest, JoinSetsTheNodesRegistryKeyAndListLines) {
    MakeCluster();
    // Without --machine the test's own node joins, which is why its values can be read with Value
    // and its key under root().
    const ToolRun run = Tobj({"machine", "init", "--cluster", dir(), "--address", "127.0.1.7",
                              "--name", "Alpha-1", "--cm-source", "static", "--hosts-only"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("node Alpha-1: id 1, address 127.0.1.7, joined cluster " + dir() + "\n"),
              std::string::npos)
        << run.out;
    // The two lists order their fields differently: hosts has the address and then the name, nodes
    // has the id, the name and the address.
    EXPECT_EQ(Read(file("hosts")), "127.0.1.7 Alpha-1\n");
    EXPECT_EQ(Read(file("nodes")), "1 Alpha-1 127.0.1.7\n");
    EXPECT_EQ(Read(root() + "/cluster.key"), Read(file("cluster.key")));
    EXPECT_EQ(Mode(root() + "/cluster.key"), 0600u);

    // The data is compared byte for byte as stored, hence Sz and Dword. The name keeps the case it
    // was given in, and the hosts file and node list are named by their paths in the shared
    // folder, not copied to the node.
    const struct {
        const char *key;
        const char *name;
        DWORD type;
        std::string data;
    } values[] = {
        {"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", REG_SZ,
         Sz("Alpha-1")},
        {"SOFTWARE\\TARVEX\\OSD", "CMDLL", REG_SZ, Sz(TOBJ_CM_LIBRARY_PATH)},
        {"SOFTWARE\\tobjplat\\Network", "Address", REG_SZ, Sz("127.0.1.7")},
        {"SOFTWARE\\tobjplat\\Network", "ClusterDir", REG_SZ, Sz(dir())},
        {"SOFTWARE\\tobjplat\\Network", "HostsFile", REG_SZ, Sz(file("hosts"))},
        {"SOFTWARE\\tobjplat\\Network", "AgentPort", REG_DWORD, Dword(7445)},
        {"SOFTWARE\\tobjplat\\Network", "UseSystemResolver", REG_DWORD, Dword(0)},
        {"SOFTWARE\\tobjplat\\ClusterManager", "Source", REG_SZ, Sz("static")},
        {"SOFTWARE\\tobjplat\\ClusterManager", "NodeList", REG_SZ, Sz(file("nodes"))},
    };
    for (const auto &v : values) {
        SCOPED_TRACE(std::string(v.key) + "\\" + v.name);
        // Reset for each value, so a failed read can't pass with the type left by the one before.
        DWORD type = 0;
        EXPECT_EQ(Value(v.key, v.name, &type), v.data);
        EXPECT_EQ(type, v.type);
    }
}

TEST_F(ClusterTest, JoinAgainChangesNothingAndNumbersNodesInOrder) {
    MakeCluster();
    ASSERT_EQ(Join(root() + "/n1", "127.0.1.1", "node1").code, 0);
    ASSERT_EQ(Join(root() + "/n2", "127.0.1.2", "node2").code, 0);
    const std::string before = Snapshot();
    const ino_t hosts = Inode(file("hosts")), nodes = Inode(file("nodes"));
    // Differs from the first join only in the case of the name. It has to count as the same node,
    // and the list keeps the spelling node1 while the message repeats NODE1.
    const ToolRun again = Join(root() + "/n1", "127.0.1.1", "NODE1");
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("node NODE1: id 1, address 127.0.1.1, already in cluster"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Inode(file("hosts")), hosts) << "the hosts file was not rewritten";
    EXPECT_EQ(Inode(file("nodes")), nodes) << "the node list was not rewritten";
    EXPECT_EQ(Read(file("nodes")), "1 node1 127.0.1.1\n2 node2 127.0.1.2\n");

    // A node listed but missing from the hosts file (a line removed by hand)
    // gets its line back and keeps its id.
    Write(file("hosts"), "127.0.1.2 node2\n");
    ASSERT_EQ(Join(root() + "/n1", "127.0.1.1", "node1").code, 0);
    // The restored line goes to the end, so the order in hosts needn't follow the ids.
    EXPECT_EQ(Read(file("hosts")), "127.0.1.2 node2\n127.0.1.1 node1\n");
    EXPECT_EQ(Read(file("nodes")), "1 node1 127.0.1.1\n2 node2 127.0.1.2\n");
}

TEST_F(ClusterTest, JoinRefusesANameOrAddressOfAnotherNode) {
    MakeCluster();
    ASSERT_EQ(Join(root() + "/n1", "127.0.1.1", "node1").code, 0);
    // Adds a host that is in no node list, with lp as a second name, so that the hosts file can
    // conflict on its own.
    Write(file("hosts"), Read(file("hosts")) + "# by hand\n127.0.1.9 printer lp\n");
    // The first two cases collide with the node list, the next two with the line added by hand,
    // once by address and once by its second name in another case. In the last one the name and
    // address are free, but the machine root /n1 has already joined as node1.
    const struct {
        std::string root, address, name, err;
    } cases[] = {
        {"/n2", "127.0.1.1", "node2", "the address 127.0.1.1 is node 1 (node1)"},
        {"/n2", "127.0.1.2", "Node1", "the name Node1 is node 1 at 127.0.1.1"},
        {"/n2", "127.0.1.9", "node2", "gives 127.0.1.9 to printer"},
        {"/n2", "127.0.1.2", "LP", "gives LP the address 127.0.1.9"},
        {"/n1", "127.0.1.3", "node3", "the node is node1 of this cluster"},
    };
    const std::string before = Snapshot();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " at " + c.address);
        const ToolRun run = Join(root() + c.root, c.address, c.name);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(Snapshot(), before);
    }
    // Four of the cases tried this root, so none of them may have left it behind.
    EXPECT_FALSE(fs::exists(root() + "/n2")) << "a refused node is not made";
}

TEST_F(ClusterTest, JoinChecksItsArgumentsBeforeWritingAnything) {
    MakeCluster();
    const std::string node = root() + "/n1";
    // The first name has 16 characters, one more than a Windows computer name may have. The
    // addresses fail for a missing part, a leading zero, a part above 255, the unspecified address
    // and a multicast address.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--address", "127.0.1.1", "--name", "sixteen-chars-xx"}, "not a node name: sixteen-chars-xx"},
        {{"--address", "127.0.1.1", "--name", "under_score"}, "not a node name"},
        {{"--address", "127.0.1.1", "--name", ""}, "not a node name"},
        {{"--address", "127.0.1", "--name", "n"}, "not a node address: 127.0.1"},
        {{"--address", "127.0.1.01", "--name", "n"}, "not a node address"},
        {{"--address", "127.0.1.256", "--name", "n"}, "not a node address"},
        {{"--address", "0.0.0.0", "--name", "n"}, "not a node address"},
        {{"--address", "224.0.0.1", "--name", "n"}, "not a node address"},
        {{"--address", "127.0.1.1"}, "needs --address and --name"},
    };
    const std::string before = Snapshot();
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--machine", node, "machine", "init", "--cluster", dir()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.err);
        const ToolRun run = Tobj(args, false);
        // Wrong arguments end with 2, while a well-formed request that the cluster's state rules
        // out ends with 1.
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    const ToolRun without = Tobj({"--machine", node, "machine", "init", "--name", "n"}, false);
    EXPECT_EQ(without.code, 2);
    EXPECT_NE(without.err.find("--name requires --cluster"), std::string::npos) << without.err;
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(fs::exists(node));

    // These arguments are well formed, so the code is 1. The folder is looked for before the node
    // is made, as the last check shows.
    const ToolRun missing =
        Tobj({"--machine", node, "machine", "init", "--cluster", root() + "/none", "--address",
              "127.0.1.1", "--name", "n"},
             false);
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("no cluster folder at " + root() + "/none"), std::string::npos)
        << missing.err;
    EXPECT_FALSE(fs::exists(node));
}

TEST_F(ClusterTest, TwentyNodesJoiningAtOnceLoseNoLine) {
    MakeCluster();
    constexpr int kNodes = 20;
    // Sized before the threads start, so the vector never moves and each thread writes only its
    // own element without a lock. The lambda copies i because the loop goes on changing it.
    std::vector<ToolRun> runs(kNodes);
    std::vector<std::thread> threads;
    for (int i = 0; i < kNodes; ++i)
        threads.emplace_back([this, i, &runs] {
            runs[i] = Join(root() + "/n" + std::to_string(i), "127.0.1." + std::to_string(i + 1),
                           "node" + std::to_string(i + 1));
        });
    // The results may be read only after every thread has ended.
    for (std::thread &t : threads)
        t.join();
    for (const ToolRun &run : runs)
        EXPECT_EQ(run.code, 0) << run.err;

    // Sets drop duplicates: if two nodes both got id 7, ids would hold 19 entries. Twenty
    // different ids from 1 to 20 leave no gap either.
    std::set<unsigned> ids;
    std::set<std::string> names;
    std::istringstream nodes(Read(file("nodes")));
    unsigned id = 0;
    std::string name, address;
    while (nodes >> id >> name >> address) {
        ids.insert(id);
        // Dropping the first four letters leaves the number, so node7 must have 127.0.1.7. The id
        // isn't compared with the name, since the threads may join in any order.
        EXPECT_EQ(address, "127.0.1." + name.substr(4));
        names.insert(name);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kNodes));
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), static_cast<unsigned>(kNodes));
    EXPECT_EQ(names.size(), static_cast<size_t>(kNodes));
    std::istringstream hosts(Read(file("hosts")));
    std::set<std::string> hosted;
    while (hosts >> address >> name)
        hosted.insert(name);
    // Compares both ways: a name missing from hosts fails, and so does one that only hosts has.
    EXPECT_EQ(hosted, names);
}

} // namespace
} // namespace tooltest

// tobj cluster status: the static source on loopback nodes, what it says when
// something is missing, and one real Corosync in a network namespace that the
// test makes (needs root, ip and corosync; skipped with the reason otherwise).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include "testbed/cluster_net.h"
#include "tool_test.h"

namespace {

using tooltest::ParseJson;
using tooltest::Tobj;

// Sets up the test's node by running tobj itself, so the values stay in its registry for the later
// commands of the same test. The helpers build on each other: UseStatic calls UseCm, and both
// write through Set.
class ClusterStatus : public tooltest::ToolTest {
protected:
    // Takes the key without its HKLM prefix and passes no type, so a DWORD needs a command of its
    // own, as in UseCm.
    void Set(const std::string &key, const std::string &name, const std::string &data) {
        const auto run = Tobj({"reg", "set", "HKLM\\" + key, name, data});
        ASSERT_EQ(run.code, 0) << run.err;
    }
    // The cluster manager of this build, and names looked up in `hosts` only
    // (never by the system resolver: a test sends no DNS query).
    void UseCm(const std::string &hosts = "") {
        Set("SOFTWARE\\TARVEX\\OSD", "CMDLL", TOBJ_CM_LIBRARY_PATH);
        const std::string file = root() + "/hosts";
        // The file is made even when hosts is empty, so HostsFile names a file that exists and no
        // name resolves.
        std::ofstream(file) << hosts;
        Set("SOFTWARE\\tobjplat\\Network", "HostsFile", file);
        const auto run = Tobj({"reg", "set", "--type", "dword", "HKLM\\SOFTWARE\\tobjplat\\Network",
                               "UseSystemResolver", "0"});
        ASSERT_EQ(run.code, 0) << run.err;
    }
    // The address given here picks the local node: the status shows as local the listed node that
    // has it.
    void UseStatic(const std::string &nodes, const std::string &address,
                   const std::string &hosts = "") {
        UseCm(hosts);
        const std::string file = root() + "/nodes";
        std::ofstream(file) << nodes;
        Set("SOFTWARE\\tobjplat\\ClusterManager", "Source", "static");
        Set("SOFTWARE\\tobjplat\\ClusterManager", "NodeList", file);
        Set("SOFTWARE\\tobjplat\\Network", "Address", address);
    }
};

TEST_F(ClusterStatus, TheStaticSourceShowsEveryNodeAndTheLocalOne) {
    // The node list has all three nodes, but the hosts text leaves out beta, so one member stays
    // without an address.
    UseStatic("1 alpha 127.0.1.1\n2 beta 127.0.1.2\n3 gamma 127.0.1.3\n", "127.0.1.3",
              "127.0.1.1 alpha\n127.0.1.3 gamma g\n");
    const auto json = ParseJson(Tobj({"cluster", "status", "--json"}));
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(json["cluster_manager"], TOBJ_CM_LIBRARY_PATH);
    EXPECT_EQ(json["local"], 3);
    EXPECT_EQ(json["max_nodes"], 384);
    ASSERT_EQ(json["members"].size(), 3u);
    EXPECT_EQ(json["members"][0]["number"], 1);
    EXPECT_EQ(json["members"][0]["name"], "alpha");
    EXPECT_EQ(json["members"][0]["local"], false);
    EXPECT_EQ(json["members"][0]["address"], "127.0.1.1");
    EXPECT_TRUE(json["members"][1]["address"].is_null()) << "beta is in no hosts file";
    EXPECT_EQ(json["members"][2]["address"], "127.0.1.3");
    EXPECT_EQ(json["members"][2]["name"], "gamma");
    EXPECT_EQ(json["members"][2]["local"], true);

    const auto text = Tobj({"cluster", "status"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("local node: 3\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("members: 3\n"), std::string::npos) << text.out;
    // The leading line break ties the match to the start of a line, so the 3 can't be the end of a
    // longer number.
    EXPECT_NE(text.out.find("\n3     gamma  127.0.1.3                 yes\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\n2     beta   unresolved (error 11001)"), std::string::npos)
        << text.out;

    // Pairs: the members alone on standard output, the lines above them on
    // standard error.
    const auto pairs = Tobj({"cluster", "status", "-P", "-o", "node,local,address"});
    EXPECT_EQ(pairs.code, 0) << pairs.err;
    // Compares the whole output, so a heading or summary line on standard output would fail here.
    // A node that isn't local has an empty LOCAL, and a failed lookup stands in the ADDRESS field.
    EXPECT_EQ(pairs.out, "NODE=\"1\" LOCAL=\"\" ADDRESS=\"127.0.1.1\"\n"
                         "NODE=\"2\" LOCAL=\"\" ADDRESS=\"unresolved (error 11001)\"\n"
                         "NODE=\"3\" LOCAL=\"yes\" ADDRESS=\"127.0.1.3\"\n");
    EXPECT_NE(pairs.err.find("members: 3\n"), std::string::npos) << pairs.err;
}

TEST_F(ClusterStatus, WhatIsMissingIsSaid) {
    // The order of the cases matters, as the registry keeps what earlier ones set. The first needs
    // a node without CMDLL, the second points it at a file that doesn't exist, and the third
    // replaces it through UseCm to get as far as the static source.
    const struct {
        const char *what;
        std::function<void()> setUp;
        std::string says;
    } cases[] = {
        {"no CMDLL", [] {},
         "no cluster manager configured: HKLM\\SOFTWARE\\TARVEX\\OSD value CMDLL is missing"},
        {"a CMDLL of no file", [&] { Set("SOFTWARE\\TARVEX\\OSD", "CMDLL", root() + "/none.so"); },
         "the cluster manager library " + root() + "/none.so can't be loaded"},
        {"a static source without its list",
         [&] {
             UseCm();
             Set("SOFTWARE\\tobjplat\\ClusterManager", "Source", "static");
         },
         "CMInitContext: the static source has no NodeList in "
         "HKLM\\SOFTWARE\\tobjplat\\ClusterManager"},
    };
    for (const auto &c : cases) {
        c.setUp();
        const auto run = Tobj({"cluster", "status"});
        EXPECT_EQ(run.code, 1) << c.what;
        EXPECT_NE(run.err.find("tobj: cluster status: " + c.says), std::string::npos)
            << c.what << ": " << run.err;
        // The same message is expected in the JSON, under "error" and without needing the
        // command's prefix.
        const auto json = ParseJson(Tobj({"cluster", "status", "--json"}));
        EXPECT_EQ(json["ok"], false) << c.what;
        EXPECT_NE(json["error"].get<std::string>().find(c.says), std::string::npos) << c.what;
    }
}

TEST_F(ClusterStatus, AnAddressOfNoListedNodeShowsTheMembersWithoutALocalNode) {
    // No listed node has 127.0.1.8. That is not a failure of the command: ok stays true, local is
    // null and local_error gives the reason.
    UseStatic("1 alpha 127.0.1.1\n", "127.0.1.8");
    const auto json = ParseJson(Tobj({"cluster", "status", "--json"}));
    EXPECT_EQ(json["ok"], true);
    EXPECT_TRUE(json["local"].is_null());
    EXPECT_NE(json["local_error"].get<std::string>().find("has this node's address 127.0.1.8"),
              std::string::npos);
    EXPECT_EQ(json["members"].size(), 1u);
}

// std::system goes through a shell, which "command -v" needs because it is built into the shell.
// Any result but exit code 0 counts as false.
bool Runs(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// One Corosync in a network namespace of the test's own, on the namespace's
// loopback, with its own /run (its lock file is fixed there).
class OneCorosync : public ClusterStatus {
protected:
    // GTEST_SKIP returns from here and keeps the test body from running, but TearDown still runs.
    // So ns_ and pid_ must be valid for it at each exit.
    void SetUp() override {
        ClusterStatus::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make a network namespace";
        if (!Runs("command -v corosync") || !Runs("command -v ip"))
            GTEST_SKIP() << "corosync or ip is not installed";
        // The process id keeps test processes that run at the same time from using the same name.
        ns_ = "tobjcm" + std::to_string(getpid());
        if (!Runs("ip netns add " + ns_)) {
            // Cleared so that TearDown doesn't delete a namespace that this test didn't make.
            ns_.clear();
            GTEST_SKIP() << "ip netns add failed: this machine can't make network namespaces";
        }
        ASSERT_TRUE(Runs("ip -n " + ns_ + " link set lo up"));
        dir_ = root() + "/corosync";
        // Both folders must exist before Start: run is mounted over /run, and state is the
        // state_dir of the configuration.
        std::filesystem::create_directories(dir_ + "/run");
        std::filesystem::create_directories(dir_ + "/state");
        std::ofstream(dir_ + "/corosync.conf")
            << "totem {\n version: 2\n cluster_name: tobjcm\n transport: knet\n"
               " crypto_cipher: none\n crypto_hash: none\n token: 1000\n token_coefficient: 0\n}\n"
               "nodelist {\n node {\n  ring0_addr: 127.0.0.1\n  name: node1\n  nodeid: 1\n }\n}\n"
               "quorum {\n provider: corosync_votequorum\n}\n"
               "logging {\n to_stderr: yes\n to_syslog: no\n}\n"
               "system {\n state_dir: " << dir_ << "/state\n sched_rr: no\n move_to_root_cgroup: no\n}\n";
        Start();
        // Source is left unset, unlike in UseStatic. The hosts line gives node1 the address that
        // the test expects.
        UseCm("127.0.0.1 node1\n");
    }

    // Corosync is stopped before its namespace is deleted, and the base class comes last because
    // the files in use are under root(). Stop does nothing if the test has already called it.
    void TearDown() override {
        Stop();
        if (!ns_.empty())
            Runs("ip netns delete " + ns_);
        ClusterStatus::TearDown();
    }

    void Start() {
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // ip netns exec runs the command in a mount namespace of its own, so the mount over
            // /run doesn't reach the host. Through exec and -f, ip, sh and corosync follow each
            // other in the same process, so pid_ is the pid of Corosync itself, as Stop requires.
            const std::string script = "mount --bind " + dir_ + "/run /run && exec corosync -f -c " +
                                       dir_ + "/corosync.conf >" + dir_ + "/corosync.out 2>&1";
            execlp("ip", "ip", "netns", "exec", ns_.c_str(), "sh", "-c", script.c_str(),
                   static_cast<char *>(nullptr));
            // Reached only if execlp fails. _exit ends the child without running the exit handlers
            // or flushing the output buffers copied from the test.
            _exit(127);
        }
    }

    // Ends the Corosync this test started, by its pid, and waits for it (at most
    // 10 s, then SIGKILL); removes the shared memory files named by its pid.
    void Stop() {
        // Covers a Corosync never started, a failed fork and a second call. It also keeps kill
        // from getting 0 or -1, which would signal a whole process group or every process it may
        // reach.
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // With WNOHANG, 0 means that it is still running; any other result ends the wait.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Done once the process has ended and before pid_ is lost, as the pid names the files.
        testbed::net::RemoveQbFiles(pid_);
        pid_ = -1;
    }

    // tobj cluster status --json inside the namespace.
    nlohmann::ordered_json StatusInside() {
        // The last argument goes in front of the command, so tobj runs in the namespace where
        // Corosync listens.
        return ParseJson(Tobj({"cluster", "status", "--json"}, true, {"ip", "netns", "exec", ns_}));
    }

    std::string ns_;
    std::string dir_;
    pid_t pid_ = -1;
};

TEST_F(OneCorosync, ItsNodeIsTheOneMemberAndTheLocalNode) {
    nlohmann::ordered_json json;
    // The ring forms in about a second; 20 tries, half a second apart.
    for (int i = 0; i < 20; ++i) {
        json = StatusInside();
        if (json["ok"] == true)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Checked after the loop, so a ring that never forms fails with the last answer shown.
    ASSERT_EQ(json["ok"], true) << json.dump();
    EXPECT_EQ(json["local"], 1);
    ASSERT_EQ(json["members"].size(), 1u);
    EXPECT_EQ(json["members"][0]["number"], 1);
    EXPECT_EQ(json["members"][0]["name"], "node1");
    EXPECT_EQ(json["members"][0]["address"], "127.0.0.1");
    EXPECT_EQ(json["members"][0]["local"], true);

    // The namespace and the settings stay, so the daemon is the only thing missing from the second
    // answer.
    Stop();
    const auto after = StatusInside();
    EXPECT_EQ(after["ok"], false);
    EXPECT_NE(after["error"].get<std::string>().find("Corosync is not running on this node"),
              std::string::npos)
        << after.dump();
}

} // namespace

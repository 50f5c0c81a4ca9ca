// Naming across a real cluster: five nodes, each in its own network namespace
// with its own Corosync, node agent (tobjnode) and link manager (tobjmgr), all
// sharing two disk images that each node numbers differently, each node through
// loop devices of its own (one host's view each, with its own page cache, as
// separate hosts on one LUN have). A name given on one node must hold on every
// node after the one notification pass that the naming makes, pointing at that
// node's own device path of the partition.
//
// The cluster is set up once for the whole program (it costs seconds); the
// cases run in order and each leaves every node's services running.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kit/cluster.h"
#include "kit/image.h"

namespace e2e {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kNodes = 5;
// A pass with one node out of reach ends within this: the 3 s connect limit
// for that node and the others' exchanges. AddressSanitizer slows every
// process of the pass (on a small machine about twice).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPartitionedPassLimitMs = 7000;
#else
constexpr long kPartitionedPassLimitMs = 3500;
#endif
// Raw logical drives per shared disk: enough for the 50 names of the burst
// besides the single names of the other cases.
constexpr size_t kDrivesPerDisk = 29;
constexpr uint32_t kSectorSize = 512;
// Where the cases write their marks inside a partition: behind its first
// sector, which the probe reads for a file system.
constexpr uint64_t kMarkOffset = 4096;
constexpr size_t kMarkBytes = 512;

// The shared disks, and each node's number for them: every node numbers them
// differently (and node i's two numbers differ too).
enum Disk { kDiskA = 0, kDiskB = 1 };
int DiskNumber(size_t node, Disk disk) { return disk == kDiskA ? int(node) : 9 - int(node); }

struct SharedDisk {
    std::string path;
    std::vector<kit::Placed> drives;
};

// A partition of the shared disks: a disk and a slot (one per EBR, in chain order).
struct Partition {
    Disk disk;
    unsigned slot;
};

class NotifyAcrossNodes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skip_ = kit::Cluster::NamespacesUnavailable(true);
        if (!skip_.empty())
            return;
        kit::Cluster::Options options;
        options.mode = kit::Cluster::Mode::Namespaced;
        options.nodes = kNodes;
        cluster_ = std::make_unique<kit::Cluster>(options);
        std::string why;
        if (!cluster_->Start(&why)) {
            setup_failure_ = "the cluster did not start: " + why;
            return;
        }
        setup_failure_ = MakeDisksAndServices();
    }

    static void TearDownTestSuite() {
        if (cluster_)
            for (size_t i = 0; i < cluster_->nodes().size(); ++i) {
                cluster_->TobjOn(i, {"mgr", "stop"});
                cluster_->TobjOn(i, {"node", "stop"});
            }
        cluster_.reset();
    }

    void SetUp() override {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        ASSERT_TRUE(setup_failure_.empty()) << setup_failure_;
    }

    static std::string MakeDisksAndServices() {
        for (Disk d : {kDiskA, kDiskB}) {
            kit::Image image(kSectorSize, 0);
            disks_[d].drives =
                image.Standard(std::vector<kit::Logical>(kDrivesPerDisk, kit::Logical{.sectors = 64}), 64, 8);
            image.SetDiskSignature(d == kDiskA ? 0x5A5A0001u : 0x5A5A0002u);
            disks_[d].path = cluster_->dir() + (d == kDiskA ? "/shared-a.img" : "/shared-b.img");
            image.Save(disks_[d].path);
        }
        for (size_t i = 0; i < kNodes; ++i) {
            std::string why;
            for (Disk d : {kDiskA, kDiskB})
                if (!cluster_->AddDisk(i, disks_[d].path, DiskNumber(i, d), kSectorSize, &why))
                    return "node" + std::to_string(i + 1) + ": " + why;
            const std::vector<std::vector<std::string>> steps = {
                {"node", "start"},
                {"mgr", "start"},
                {"machine", "boot"},
                {"regen"},
            };
            for (const std::vector<std::string> &step : steps) {
                const kit::ProgramRun run = cluster_->TobjOn(i, step);
                if (run.code != 0)
                    return "node" + std::to_string(i + 1) + ": tobj " + Joined(step) + " gave " +
                           std::to_string(run.code) + ": " + run.out + run.err;
            }
        }
        return "";
    }

    static std::string Joined(const std::vector<std::string> &args) {
        std::string text;
        for (const std::string &a : args)
            text += (text.empty() ? "" : " ") + a;
        return text;
    }

    static kit::ProgramRun Tobj(size_t node, const std::vector<std::string> &args) {
        return cluster_->TobjOn(node, args);
    }

    static Json JsonOf(const kit::ProgramRun &run) {
        Json json = Json::parse(run.out, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << "not JSON: " << run.out << run.err;
        return json;
    }

    // The array `key` of what `tobj COMMAND --json` prints on `node` (empty, and
    // the test failed, when the run fails).
    static Json ListOn(size_t node, const std::string &command, const char *key) {
        const kit::ProgramRun run = Tobj(node, {command, "--json"});
        EXPECT_EQ(run.code, 0) << command << ": " << run.err;
        const Json json = JsonOf(run);
        return json.contains(key) ? json[key] : Json::array();
    }

    // tobj name on `node` with more arguments behind; the run.
    static kit::ProgramRun Name(size_t node, const Partition &p, const std::string &name,
                                const std::vector<std::string> &more = {}) {
        std::vector<std::string> args = {"name", std::to_string(DiskNumber(node, p.disk)),
                                         std::to_string(p.slot), name};
        args.insert(args.end(), more.begin(), more.end());
        return Tobj(node, args);
    }

    // Node `node`'s device path of each slot of the shared disks, by its own
    // listing; checks that the path is on the node's own number of the disk.
    static std::map<std::pair<int, unsigned>, std::string> DevicePaths(size_t node) {
        std::map<std::pair<int, unsigned>, std::string> paths;
        for (const Json &disk : ListOn(node, "list", "disks"))
            for (const Json &slot : disk["slots"])
                paths[{disk["disk_number"].get<int>(), slot["slot"].get<unsigned>()}] =
                    slot["device_path"].get<std::string>();
        return paths;
    }

    static std::string PathOn(size_t node, const Partition &p) {
        const auto paths = DevicePaths(node);
        const auto found = paths.find({DiskNumber(node, p.disk), p.slot});
        if (found == paths.end())
            return "";
        const std::string prefix = "\\Device\\Harddisk" + std::to_string(DiskNumber(node, p.disk)) + "\\";
        EXPECT_EQ(found->second.rfind(prefix, 0), 0u) << found->second;
        return found->second;
    }

    // Node `node`'s DOS device names of hard-disk partitions: name -> first target.
    static std::map<std::string, std::string> Links(size_t node) {
        std::map<std::string, std::string> links;
        for (const Json &link : ListOn(node, "links", "links"))
            if (!link["targets"].empty())
                links[link["name"].get<std::string>()] = link["targets"][0].get<std::string>();
        return links;
    }

    // Checks that `name` on node `node` points at the node's path of `p`, and
    // that reading through it gives `mark`.
    static void ExpectLinkHolds(size_t node, const std::string &name, const Partition &p,
                                const std::string &mark) {
        SCOPED_TRACE("node" + std::to_string(node + 1) + ", link " + name);
        const std::string path = PathOn(node, p);
        ASSERT_FALSE(path.empty());
        const auto links = Links(node);
        const auto link = links.find(name);
        ASSERT_NE(link, links.end()) << "no link " << name;
        EXPECT_EQ(link->second, path);
        const kit::ProgramRun read = Tobj(node, {"read", name, "--offset", std::to_string(kMarkOffset),
                                                 "--length", std::to_string(mark.size())});
        EXPECT_EQ(read.code, 0) << read.err;
        EXPECT_TRUE(read.out == mark) << "the bytes read through " << name << " are not the mark";
    }

    static void ExpectNoLink(size_t node, const std::string &name) {
        EXPECT_EQ(Links(node).count(name), 0u) << "node" << node + 1 << " has " << name;
    }

    // Writes random bytes into partition `p` at kMarkOffset of the image
    // itself, not through any node; gives them.
    static std::string Mark(const Partition &p) {
        static std::mt19937 random(20261222);
        std::string mark(kMarkBytes, '\0');
        for (char &c : mark)
            c = static_cast<char>(random() & 0xFF);
        std::fstream image(disks_[p.disk].path, std::ios::in | std::ios::out | std::ios::binary);
        image.seekp(static_cast<std::streamoff>(disks_[p.disk].drives.at(p.slot).start * kSectorSize +
                                                kMarkOffset));
        image.write(mark.data(), static_cast<std::streamsize>(mark.size()));
        EXPECT_TRUE(image.good()) << "cannot mark " << disks_[p.disk].path;
        return mark;
    }

    // The bytes of the stamp sector (the EBR) in front of partition `p`, read
    // from the image itself.
    static std::string StampSector(const Partition &p) {
        std::ifstream image(disks_[p.disk].path, std::ios::binary);
        image.seekg(static_cast<std::streamoff>(disks_[p.disk].drives.at(p.slot).ebr * kSectorSize));
        std::string sector(kSectorSize, '\0');
        image.read(sector.data(), static_cast<std::streamsize>(sector.size()));
        EXPECT_TRUE(image.good()) << "cannot read " << disks_[p.disk].path;
        return sector;
    }

    static bool WaitForMembers(const std::vector<size_t> &nodes, int count, std::string *why) {
        for (size_t i : nodes)
            if (!cluster_->WaitForMembers(i, count, std::chrono::seconds(20), why))
                return false;
        return true;
    }

    // Runs `args` inside node `node`'s namespace; "" or what failed.
    static std::string OnNode(size_t node, const std::vector<std::string> &args,
                              const std::string &input = "") {
        const kit::ProgramRun run = cluster_->RunOn(node, args, std::chrono::seconds(10), input);
        return run.code == 0 ? "" : Joined(args) + " on node" + std::to_string(node + 1) + " gave " +
                                        std::to_string(run.code) + ": " + run.out + run.err;
    }

    // A filter of node `node`'s own traffic on its link, inside its namespace:
    // `rule` ("drop", or a loss rule) on every packet in and out of eth0.
    static std::string FilterLink(size_t node, const std::string &rule) {
        if (kit::FindProgram("nft").empty())
            return "nft (Debian nftables) is not installed";
        const std::string table = "table inet " + std::string(kFilterTable) + " {\n"
                                  "  chain input { type filter hook input priority 0; iifname \"eth0\" " + rule + "; }\n"
                                  "  chain output { type filter hook output priority 0; oifname \"eth0\" " + rule + "; }\n"
                                  "}\n";
        return OnNode(node, {"nft", "-f", "-"}, table);
    }
    static std::string UnfilterLink(size_t node) {
        return OnNode(node, {"nft", "delete", "table", "inet", kFilterTable});
    }

    // Polls node `node`'s links until `name` is there, up to `limit`: the time
    // it took, or nothing.
    static std::optional<std::chrono::milliseconds> TimeUntilLink(size_t node, const std::string &name,
                                                                  std::chrono::seconds limit) {
        const auto begun = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - begun < limit) {
            if (Links(node).count(name) != 0)
                return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             begun);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    // Node `node`'s link manager's own log.
    static std::string ServiceLogOf(size_t node) {
        std::ifstream log(cluster_->node(node).root + "/log/tobjmgr.log");
        return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    }

    // A bounded wait until that log holds `text`.
    static bool ServiceLogShows(size_t node, const std::string &text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ServiceLogOf(node).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static constexpr char kFilterTable[] = "tobjtest";
    static inline std::string skip_;
    static inline std::string setup_failure_;
    static inline std::unique_ptr<kit::Cluster> cluster_;
    static inline SharedDisk disks_[2];
};

// Node 2 names a partition; its one pass makes the link on all five nodes.
TEST_F(NotifyAcrossNodes, NameOnOneNodeHoldsOnEveryNodeAfterItsPass) {
    const Partition p{kDiskA, 1};
    const std::string mark = Mark(p);
    const kit::ProgramRun run = Name(1, p, "alpha");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("nodes notified: notification pass made over 5 nodes, 5 reachable"),
              std::string::npos)
        << run.out;
    for (size_t i = 0; i < kNodes; ++i)
        ExpectLinkHolds(i, "alpha", p, mark);
    // The paths differ from node to node: the disk numbers do.
    EXPECT_NE(PathOn(0, p), PathOn(1, p));
}

// node3's link manager stopped and node4 out of the membership: the pass goes
// on, the others take the name, and both catch up later.
TEST_F(NotifyAcrossNodes, PassCompletesWithoutAStoppedManagerAndACutOffNode) {
    const Partition p{kDiskA, 2};
    const std::string mark = Mark(p);
    ASSERT_EQ(Tobj(2, {"mgr", "stop"}).code, 0);
    std::string why;
    ASSERT_TRUE(cluster_->StopCorosync(3, &why)) << why;
    ASSERT_TRUE(WaitForMembers({0, 1, 2, 4}, 4, &why)) << why;

    kit::ProgramRun run = Name(0, p, "beta", {"--no-notify"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("notified"), std::string::npos) << run.out;
    ExpectNoLink(4, "beta");

    run = Tobj(0, {"notify", "--json"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const Json report = JsonOf(run);
    EXPECT_EQ(report["pass_made"], true);
    EXPECT_EQ(report["nodes_listed"], 4);
    EXPECT_EQ(report["nodes_active"], 4);
    EXPECT_TRUE(report["unreadable_computer_names"].empty()) << report.dump(2);
    ASSERT_EQ(report["nodes"].size(), 4u) << report.dump(2);
    for (const Json &node : report["nodes"]) {
        SCOPED_TRACE(node.dump());
        EXPECT_NE(node["name"], "node4");
        EXPECT_EQ(node["reachable"], true);
        EXPECT_EQ(node["computer_name"], "read");
        // node3 has no link manager running: nothing regenerated there.
        EXPECT_EQ(node["regenerated"], node["name"] != "node3");
        EXPECT_EQ(node["local"], node["name"] == "node1");
    }

    for (size_t i : {0u, 1u, 4u})
        ExpectLinkHolds(i, "beta", p, mark);
    ExpectNoLink(2, "beta");
    ExpectNoLink(3, "beta");

    // node3 at its next boot and regeneration.
    ASSERT_EQ(Tobj(2, {"machine", "boot"}).code, 0);
    run = Tobj(2, {"regen"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    ExpectLinkHolds(2, "beta", p, mark);

    // node4 back in the membership, and one more pass.
    ASSERT_TRUE(cluster_->StartCorosync(3, &why)) << why;
    ASSERT_TRUE(WaitForMembers({0, 1, 2, 3, 4}, 5, &why)) << why;
    ASSERT_EQ(Tobj(2, {"mgr", "start"}).code, 0);
    run = Tobj(4, {"notify"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("notification pass made over 5 nodes, 5 reachable"), std::string::npos) << run.out;
    ExpectLinkHolds(3, "beta", p, mark);
}

// 50 names from two nodes at once, 25 each, every one followed by its pass:
// none is lost on any node.
TEST_F(NotifyAcrossNodes, FiftyNamesFromTwoNodesAtOnceReachEveryNode) {
    std::vector<Partition> partitions;
    for (unsigned slot = 3; slot < 28; ++slot)
        partitions.push_back({kDiskA, slot});
    for (unsigned slot = 0; slot < 25; ++slot)
        partitions.push_back({kDiskB, slot});
    ASSERT_EQ(partitions.size(), 50u);
    const auto name_of = [](size_t k) { return "p" + std::to_string(k / 10) + std::to_string(k % 10); };

    // node2 names the even ones, node5 the odd ones, both disks each.
    std::vector<kit::ProgramRun> runs(partitions.size());
    const auto namer = [&](size_t node, size_t first) {
        for (size_t k = first; k < partitions.size(); k += 2)
            runs[k] = Name(node, partitions[k], name_of(k));
    };
    std::thread second(namer, 4, 1);
    namer(1, 0);
    second.join();
    for (size_t k = 0; k < runs.size(); ++k) {
        EXPECT_EQ(runs[k].code, 0) << name_of(k) << ": " << runs[k].out << runs[k].err;
        EXPECT_NE(runs[k].out.find("nodes notified: notification pass made over 5 nodes, 5 reachable"),
                  std::string::npos)
            << name_of(k) << ": " << runs[k].out;
    }

    for (size_t i = 0; i < kNodes; ++i) {
        SCOPED_TRACE("node" + std::to_string(i + 1));
        const auto links = Links(i);
        const auto paths = DevicePaths(i);
        size_t held = 0;
        for (size_t k = 0; k < partitions.size(); ++k) {
            const auto link = links.find(name_of(k));
            const auto path = paths.find({DiskNumber(i, partitions[k].disk), partitions[k].slot});
            ASSERT_NE(path, paths.end());
            if (link != links.end() && link->second == path->second)
                ++held;
            else
                ADD_FAILURE() << name_of(k) << " is " << (link == links.end() ? "missing" : link->second)
                              << ", not " << path->second;
        }
        EXPECT_EQ(held, partitions.size());
    }
}

// Every node's disks held open for the object's life, as an application using
// a named partition, a drive mounted from the same disk or a monitoring agent
// holds them: then no close of a node's tools writes that node's view of the
// disk back or drops it, and the others see only what reached the disk itself.
class Holder {
public:
    explicit Holder(const std::vector<std::string> &devices) {
        for (const std::string &d : devices) {
            const int fd = open(d.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                why_ += "cannot open " + d + ": " + std::strerror(errno) + "; ";
            else
                fds_.push_back(fd);
        }
    }
    ~Holder() {
        for (const int fd : fds_)
            close(fd);
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    const std::string &why() const { return why_; }

private:
    std::vector<int> fds_;
    std::string why_;
};

// Node 1 renames a partition while every node's disks are held open: the new
// stamp is on the disk when `name` returns, every node's regeneration on the
// pass gives the new name and none keeps the old one, and bytes written
// through the name on node 1 are read by it on every other node.
TEST_F(NotifyAcrossNodes, ARenameHoldsOnEveryNodeWhileTheirDisksAreHeldOpen) {
    if (!cluster_->UsesLoopDevices())
        GTEST_SKIP() << "the nodes share the image files here (no loop devices can be attached): one view of "
                        "the disk, with one cache";
    const Partition p{kDiskB, 28};
    kit::ProgramRun run = Name(0, p, "gamma");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    for (size_t i = 0; i < kNodes; ++i)
        ASSERT_EQ(Links(i).count("gamma"), 1u) << "node" << i + 1;

    std::vector<std::string> devices;
    for (const kit::ClusterNode &node : cluster_->nodes())
        for (const testbed::NodeDisk &disk : node.disks)
            devices.push_back(disk.path);
    ASSERT_EQ(devices.size(), 2u * kNodes);
    const Holder holder(devices);
    ASSERT_EQ(holder.why(), "");
    // Each node reads its disks while they are held: its view holds them now.
    for (size_t i = 0; i < kNodes; ++i)
        ASSERT_EQ(Tobj(i, {"list"}).code, 0) << "node" << i + 1;

    run = Name(0, p, "delta");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("nodes notified: notification pass made over 5 nodes, 5 reachable"), std::string::npos)
        << run.out;
    EXPECT_NE(StampSector(p).find("delta"), std::string::npos) << "the new stamp is not on the disk";
    for (size_t i = 0; i < kNodes; ++i) {
        SCOPED_TRACE("node" + std::to_string(i + 1));
        const auto links = Links(i);
        EXPECT_EQ(links.count("gamma"), 0u) << "the old name is still there";
        const auto delta = links.find("delta");
        if (delta == links.end())
            ADD_FAILURE() << "no link delta";
        else
            EXPECT_EQ(delta->second, PathOn(i, p));
    }

    const std::string line = "written on node1 through delta while every disk is held\n";
    const std::string offset = std::to_string(kMarkOffset);
    run = cluster_->TobjOn(0, {"write", "delta", "--offset", offset}, line);
    ASSERT_EQ(run.code, 0) << run.err;
    for (size_t i = 1; i < kNodes; ++i) {
        const kit::ProgramRun read =
            Tobj(i, {"read", "delta", "--offset", offset, "--length", std::to_string(line.size())});
        EXPECT_EQ(read.code, 0) << "node" << i + 1 << ": " << read.err;
        EXPECT_EQ(read.out, line) << "node" << i + 1;
    }
}

// node5's link goes down while node1 names a partition; once the link is up
// again, node5 rejoins the membership and its link manager catches up by
// itself, with nobody running notify.
TEST_F(NotifyAcrossNodes, AHealedNodeConvergesWithinTwoSecondsWithoutANotification) {
    const Partition p{kDiskB, 25};
    const std::string mark = Mark(p);
    std::string why;
    ASSERT_EQ(OnNode(4, {"ip", "link", "set", "eth0", "down"}), "");
    ASSERT_TRUE(WaitForMembers({0, 1, 2, 3}, 4, &why)) << why;
    ASSERT_TRUE(WaitForMembers({4}, 1, &why)) << why;

    const kit::ProgramRun run = Name(0, p, "healed");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("notification pass made over 4 nodes, 4 reachable"), std::string::npos) << run.out;
    ExpectNoLink(4, "healed");

    ASSERT_EQ(OnNode(4, {"ip", "link", "set", "eth0", "up"}), "");
    const std::optional<std::chrono::milliseconds> took = TimeUntilLink(4, "healed", std::chrono::seconds(15));
    ASSERT_TRUE(took.has_value()) << "node5 did not catch up";
    std::printf("node5 converged %lld ms after its link came up\n", static_cast<long long>(took->count()));
    EXPECT_LE(took->count(), 2000);
    ExpectLinkHolds(4, "healed", p, mark);
    ASSERT_TRUE(WaitForMembers({0, 1, 2, 3, 4}, 5, &why)) << why;
    // Each side tells why it regenerated.
    EXPECT_TRUE(ServiceLogShows(4, "started (this node rejoined ")) << ServiceLogOf(4);
    EXPECT_TRUE(ServiceLogShows(0, "started (node 5 joined)")) << ServiceLogOf(0);
}

// node4's agent cut off by a filter in its namespace (TCP only: Corosync's
// traffic still passes, so node4 stays a member and the disk guard is given
// as usual) when node1 names a partition: the pass gives up on node4 in
// bounded time and says so. A node cut off whole is dropped from the
// membership before the guard is given, and so is in no pass: the healed-node
// case covers it, and the end of this one.
TEST_F(NotifyAcrossNodes, APassWithAPartitionedNodeEndsInTimeAndNamesIt) {
    const Partition p{kDiskB, 26};
    const std::string mark = Mark(p);
    ASSERT_EQ(FilterLink(3, "meta l4proto tcp drop"), "");
    const auto begun = std::chrono::steady_clock::now();
    const kit::ProgramRun run = Name(0, p, "parted");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    std::printf("the pass with a partitioned node took %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_LE(took.count(), kPartitionedPassLimitMs);
    EXPECT_NE(run.out.find("notification pass made over 5 nodes, 4 reachable"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("the notification pass did not reach node4 (" + cluster_->node(3).address + ")"),
              std::string::npos)
        << run.err;
    for (size_t i : {0u, 1u, 2u, 4u})
        ExpectLinkHolds(i, "parted", p, mark);
    ExpectNoLink(3, "parted");
    ASSERT_EQ(UnfilterLink(3), "");
    ASSERT_EQ(FilterLink(3, "drop"), "");

    // Out of the others' membership, then back.
    std::string why;
    ASSERT_TRUE(WaitForMembers({0}, 4, &why)) << why;
    ASSERT_EQ(UnfilterLink(3), "");
    ASSERT_TRUE(TimeUntilLink(3, "parted", std::chrono::seconds(15)).has_value()) << "node4 did not catch up";
    ExpectLinkHolds(3, "parted", p, mark);
    ASSERT_TRUE(WaitForMembers({0, 1, 2, 3, 4}, 5, &why)) << why;
}

// 30% of node3's packets lost both ways while node1 names a partition: the
// pass completes, and node3 holds the name once the loss ends. The pass may
// or may not get through to node3, and the loss may leave its membership as
// it was: then the resync interval of its link manager (short here, 60 s by
// default) is what brings the name in.
TEST_F(NotifyAcrossNodes, APassCompletesUnderLossAndTheLossyNodeConverges) {
    constexpr int kResyncSeconds = 3;
    const Partition p{kDiskB, 27};
    const std::string mark = Mark(p);
    ASSERT_EQ(Tobj(2, {"mgr", "stop"}).code, 0);
    const kit::ProgramRun started = Tobj(2, {"mgr", "start", "--resync-interval", std::to_string(kResyncSeconds)});
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    ASSERT_EQ(FilterLink(2, "numgen random mod 100 < 30 drop"), "");
    const auto begun = std::chrono::steady_clock::now();
    const kit::ProgramRun run = Name(0, p, "lossy");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    std::printf("the pass under 30%% loss took %lld ms: %s%s\n", static_cast<long long>(took.count()),
                run.out.c_str(), run.err.c_str());
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("nodes notified: notification pass made over"), std::string::npos) << run.out;
    ASSERT_EQ(UnfilterLink(2), "");
    const std::optional<std::chrono::milliseconds> converged = TimeUntilLink(2, "lossy", std::chrono::seconds(15));
    ASSERT_TRUE(converged.has_value()) << "node3 did not catch up";
    std::printf("node3 held the name %lld ms after the loss ended\n", static_cast<long long>(converged->count()));
    EXPECT_LE(converged->count(), (kResyncSeconds + 2) * 1000);
    ExpectLinkHolds(2, "lossy", p, mark);
    // The other nodes' link managers regenerate under the disk guard, whose
    // process group the lossy node slows down: they may answer the pass before
    // they could regenerate, and hold the name later, after a wait for the
    // guard (30 s at most) and a retry when the wait was in vain.
    for (size_t i : {0u, 1u, 3u, 4u}) {
        ASSERT_TRUE(TimeUntilLink(i, "lossy", std::chrono::seconds(45)).has_value()) << "node" << i + 1;
        ExpectLinkHolds(i, "lossy", p, mark);
    }
    // Corosync may take a while to settle after the loss (on a loaded host its
    // membership was seen to re-form for tens of seconds): not waited for here.
    ASSERT_EQ(Tobj(2, {"mgr", "stop"}).code, 0);
    ASSERT_EQ(Tobj(2, {"mgr", "start"}).code, 0);
}

} // namespace
} // namespace e2e

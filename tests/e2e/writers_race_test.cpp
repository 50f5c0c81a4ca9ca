// Writers of two nodes at once on one shared disk image, in rounds: the same
// fresh name given on both; a renumbering, or a regeneration on a node with a
// partition-number override, on one against a name given on the other; a wipe
// against a name. Every tobj command holds the node's disk guard, so no round
// may double a name, lose a stamp whose name succeeded, or bring back an EBR
// that the wipe cleared. Two clusters of two nodes: namespaced nodes with
// their own Corosync (the guard is a closed process group, and the link
// managers regenerate under it after each name), and loopback nodes with the
// static node list (the guard is a flock of the disk).
//
// The clusters are set up once for the program (they cost seconds), so the
// program is one test of CTest. The round counts are sized for CI; the counts
// of the issue (1,000 and 2,000) were run by hand with these same cases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diskimage/image.h"
#include "kit/cluster.h"
#include "kit/node.h"

namespace writers {
namespace {

using Mode = kit::Cluster::Mode;

constexpr int kNameRounds = 40;
constexpr int kLayoutRounds = 60;
constexpr int kWipeRounds = 40;

constexpr uint32_t kSectorSize = 512;
constexpr size_t kDrives = 4;
// Drives large enough for the wipe's block (2 x 255 sectors at each stamp
// sector) to stay inside the disk.
constexpr uint32_t kDriveSectors = 1024;
// The slot that the layout rounds name, and whose EBR the rewrite must write.
constexpr unsigned kLayoutSlot = 2;
// Bytes 1-3 and 5-7 of the first two entries of a table: their CHS fields,
// which the kit leaves zero and a rewrite fills.
constexpr size_t kChsFields[] = {447, 448, 449, 451, 452, 453, 463, 464, 465, 467, 468, 469};

const char *ModeName(Mode mode) { return mode == Mode::Namespaced ? "namespaced" : "loopback"; }

// One cluster of two nodes and the shared image, disk 0 on node1, 1 on node2.
struct Bench {
    std::unique_ptr<kit::Cluster> cluster;
    std::string image;
    std::vector<diskimage::Placed> drives;
    std::string failure; // why it could not be set up
};

std::string Joined(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// The two clusters, each made when a case first needs it and torn down at the
// end of the program.
class RaceBench : public ::testing::Test {
protected:
    // Sets bench_ to the cluster of `mode`, made if need be; a fatal failure
    // when it cannot be made.
    void Use(Mode mode) {
        if (mode == Mode::Namespaced)
            if (const std::string why = kit::Cluster::NamespacesUnavailable(true); !why.empty())
                GTEST_SKIP() << why;
        Bench &b = benches_[mode];
        if (!b.cluster && b.failure.empty())
            b.failure = Make(mode, &b);
        ASSERT_TRUE(b.failure.empty()) << b.failure;
        bench_ = &b;
    }

    static void EndAll() {
        for (auto &[mode, bench] : benches_)
            if (bench.cluster)
                for (size_t i = 0; i < 2; ++i) {
                    bench.cluster->TobjOn(i, {"mgr", "stop"});
                    bench.cluster->TobjOn(i, {"node", "stop"});
                }
        benches_.clear();
    }

    static std::string Make(Mode mode, Bench *b) {
        kit::Cluster::Options options;
        options.mode = mode;
        options.nodes = 2;
        b->cluster = std::make_unique<kit::Cluster>(options);
        std::string why;
        if (!b->cluster->Start(&why))
            return std::string("the ") + ModeName(mode) + " cluster did not start: " + why;
        b->image = b->cluster->dir() + "/race.img";
        b->drives = FreshImage(b->image);
        // Loopback nodes share this host's addresses with other tests' nodes:
        // an agent port of this cluster's own, so that they never meet.
        const uint16_t port = mode == Mode::Loopback ? kit::FreePort() : 0;
        if (mode == Mode::Loopback && port == 0)
            return "no free agent port";
        for (size_t i = 0; i < 2; ++i) {
            std::vector<std::vector<std::string>> steps;
            if (port != 0)
                steps.push_back({"reg", "set", "HKLM\\SOFTWARE\\tobjplat\\Network", "AgentPort",
                                 std::to_string(port), "--type", "dword"});
            steps.push_back({"machine", "add-disk", "--number", std::to_string(i), b->image});
            steps.push_back({"node", "start"});
            steps.push_back({"mgr", "start"});
            for (const std::vector<std::string> &step : steps) {
                const testbed::ProgramRun run = b->cluster->TobjOn(i, step);
                if (run.code != 0)
                    return "node" + std::to_string(i + 1) + ": tobj " + Joined(step) + " gave " +
                           std::to_string(run.code) + ": " + run.out + run.err;
            }
        }
        return "";
    }

    static std::vector<diskimage::Placed> FreshImage(const std::string &path) {
        diskimage::Image image(kSectorSize, 0);
        const std::vector<diskimage::Placed> drives =
            image.Standard(std::vector<diskimage::Logical>(kDrives, diskimage::Logical{.sectors = kDriveSectors}), 64, 64);
        image.SetDiskSignature(0x5A5A0A0Au);
        EXPECT_TRUE(image.Save(path));
        return drives;
    }

    // tobj on two nodes at once.
    std::pair<testbed::ProgramRun, testbed::ProgramRun> Together(const std::vector<std::string> &on1,
                                                         const std::vector<std::string> &on2) {
        std::pair<testbed::ProgramRun, testbed::ProgramRun> runs;
        std::thread first([&] { runs.first = bench_->cluster->TobjOn(0, on1); });
        std::thread second([&] { runs.second = bench_->cluster->TobjOn(1, on2); });
        first.join();
        second.join();
        return runs;
    }

    std::vector<uint8_t> Ebr(unsigned slot) const {
        return diskimage::ReadSector(bench_->image, kSectorSize, bench_->drives.at(slot).ebr);
    }

    // The name in slot `slot`'s stamp ("" without the magic).
    std::string StampOf(unsigned slot) const { return diskimage::StampName(Ebr(slot)).value_or(""); }

    // Writes `bytes` into the image at byte `at`, as no node does.
    void Poke(uint64_t at, const std::vector<uint8_t> &bytes) const {
        const int fd = open(bench_->image.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
        close(fd);
    }

    void ClearChs(unsigned slot) const {
        for (size_t field : kChsFields)
            Poke(bench_->drives.at(slot).ebr * kSectorSize + field, {0});
    }

    bool ChsWritten(unsigned slot) const {
        const std::vector<uint8_t> sector = Ebr(slot);
        for (size_t field : kChsFields)
            if (sector[field] != 0)
                return true;
        return false;
    }

    const kit::Cluster &cluster() const { return *bench_->cluster; }

    static inline std::map<Mode, Bench> benches_;
    Bench *bench_ = nullptr;
    friend class EndBenches;
};

class EndBenches : public ::testing::Environment {
public:
    void TearDown() override { RaceBench::EndAll(); }
};
const ::testing::Environment *const kEndBenches = ::testing::AddGlobalTestEnvironment(new EndBenches);

class WritersRace : public RaceBench, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override { Use(GetParam()); }
};

// Node 1 names slot 0 and node 2 slot 1, both with the same fresh name, and
// both tell every node afterwards (whose link managers regenerate under the
// guard in the meantime).
TEST_P(WritersRace, SameFreshNameFromTwoNodesLandsOnOnePartitionAtMost) {
    int both = 0, doubled = 0, lost = 0, neither = 0;
    for (int round = 0; round < kNameRounds; ++round) {
        const std::string name = "race-" + std::to_string(round);
        const auto [one, two] = Together({"name", "0", "0", name}, {"name", "1", "1", name});
        const bool won1 = one.code == 0;
        const bool won2 = two.code == 0;
        both += won1 && won2;
        neither += !won1 && !won2;
        doubled += StampOf(0) == name && StampOf(1) == name;
        lost += (won1 && StampOf(0) != name) || (won2 && StampOf(1) != name);
        if (!won1 && !won2)
            ADD_FAILURE() << "round " << round << ": neither gave the name:\n"
                          << one.out << one.err << two.out << two.err;
    }
    EXPECT_EQ(both, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(lost, 0);
    // The check after the stamp alone keeps a name single, but two writers at
    // once may then both take theirs back; under the guard the later one
    // finds the name taken before it writes.
    EXPECT_EQ(neither, 0);
}

// Node 1 renumbers (even rounds), or regenerates with an override that makes a
// number unusable (odd rounds), and so rewrites the table of slot 2's EBR (its
// CHS fields cleared before each round), while node 2 stamps that same sector.
TEST_P(WritersRace, RewriteOnOneNodeLosesNoStampNamedOnTheOther) {
    int lost = 0, unwritten = 0, failed = 0;
    for (int round = 0; round < kLayoutRounds; ++round) {
        ClearChs(kLayoutSlot);
        std::vector<std::string> rewrite = {"renumber"};
        if (round % 2 == 1) {
            const testbed::ProgramRun set =
                bench_->cluster->TobjOn(0, {"machine", "set-partition-number", "0", "4", "1001"});
            ASSERT_EQ(set.code, 0) << set.err;
            rewrite = {"regen"};
        }
        const std::string name = "stamp-" + std::to_string(round);
        const auto [one, two] =
            Together(rewrite, {"name", "1", std::to_string(kLayoutSlot), name, "--no-notify"});
        failed += one.code != 0 || two.code != 0;
        if (one.code != 0 || two.code != 0)
            ADD_FAILURE() << "round " << round << ":\n" << one.out << one.err << two.out << two.err;
        lost += two.code == 0 && StampOf(kLayoutSlot) != name;
        unwritten += one.code == 0 && !ChsWritten(kLayoutSlot);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(unwritten, 0) << "a rewrite that does not write its sector tests nothing";
    EXPECT_EQ(failed, 0);
}

// Node 1 wipes the disk while node 2 names slot 1; the image is laid out
// afresh before each round.
TEST_P(WritersRace, WipeAgainstNameBringsNoWipedEbrBack) {
    int back = 0, unwiped = 0;
    for (int round = 0; round < kWipeRounds; ++round) {
        FreshImage(bench_->image);
        const auto [one, two] = Together({"wipe", "0", "--yes"},
                                         {"name", "1", "1", "wiped-" + std::to_string(round), "--no-notify"});
        unwiped += one.code != 0;
        if (one.code != 0)
            ADD_FAILURE() << "round " << round << ": the wipe failed:\n" << one.out << one.err;
        for (unsigned slot = 0; slot < kDrives; ++slot) {
            const std::vector<uint8_t> ebr = Ebr(slot);
            back += one.code == 0 && (ebr[510] == 0x55 || ebr[511] == 0xAA);
        }
    }
    EXPECT_EQ(back, 0);
    EXPECT_EQ(unwiped, 0);
    FreshImage(bench_->image);
}

INSTANTIATE_TEST_SUITE_P(Clusters, WritersRace, ::testing::Values(Mode::Namespaced, Mode::Loopback),
                         [](const auto &info) { return std::string(ModeName(info.param)); });

// The cluster-wide guard itself, on the namespaced cluster.
class GuardAcrossNodes : public RaceBench {
protected:
    void SetUp() override { Use(Mode::Namespaced); }

    // Waits (bounded) until the file `path` holds a line; gives it.
    static std::string WaitForLine(const std::string &path) {
        for (int look = 0; look < 1000; ++look) {
            std::ifstream in(path);
            std::string line;
            if (std::getline(in, line) && !line.empty())
                return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }

    // `tobj guard -- sh -c SCRIPT` on node 1, in a thread; its run lands in *run.
    std::thread HoldOnNode1(const std::string &script, testbed::ProgramRun *run) {
        return std::thread([this, script, run] { *run = cluster().TobjOn(0, {"guard", "--", "sh", "-c", script}); });
    }
};

TEST_F(GuardAcrossNodes, HeldOnOneNodeHoldsBackANameOnTheOther) {
    const std::string held = cluster().dir() + "/held-" + std::to_string(getpid());
    testbed::ProgramRun holder;
    std::thread hold = HoldOnNode1("echo held > " + held + "; sleep 1.5", &holder);
    ASSERT_EQ(WaitForLine(held), "held");
    const auto begun = std::chrono::steady_clock::now();
    const testbed::ProgramRun name = cluster().TobjOn(1, {"name", "1", "3", "held-back", "--no-notify"});
    const auto waited = std::chrono::steady_clock::now() - begun;
    hold.join();
    EXPECT_EQ(holder.code, 0) << holder.err;
    EXPECT_EQ(name.code, 0) << name.err;
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_NE(name.err.find("tobj: name: waiting for the cluster-wide disk guard (Corosync) (1 s): "
                            "1 process ahead: pid "),
              std::string::npos)
        << name.err;
    EXPECT_NE(name.err.find(" on node 1"), std::string::npos) << name.err;
    EXPECT_EQ(StampOf(3), "held-back");
}

// A holder that is killed leaves the group, and its place goes with it.
TEST_F(GuardAcrossNodes, KilledHolderLetsTheNextGoAtOnce) {
    const std::string pids = cluster().dir() + "/pids-" + std::to_string(getpid());
    testbed::ProgramRun holder;
    std::thread hold = HoldOnNode1("echo $PPID $$ > " + pids + "; exec sleep 30", &holder);
    std::istringstream line(WaitForLine(pids));
    pid_t guard_pid = 0, sleep_pid = 0;
    line >> guard_pid >> sleep_pid;
    ASSERT_GT(guard_pid, 0);
    ASSERT_GT(sleep_pid, 0);
    testbed::ProgramRun waiter;
    std::thread wait([&] { waiter = cluster().TobjOn(1, {"guard", "--wait", "20", "--", "true"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto killed = std::chrono::steady_clock::now();
    kill(guard_pid, SIGKILL);
    kill(sleep_pid, SIGKILL);
    wait.join();
    const auto after = std::chrono::steady_clock::now() - killed;
    hold.join();
    EXPECT_EQ(waiter.code, 0) << waiter.err;
    EXPECT_LT(after, std::chrono::seconds(3));
}

// Node 2's Corosync stopped: node 1 is alone and not quorate, node 2 has no
// Corosync; neither takes the guard. Both take it again once node 2 is back.
TEST_F(GuardAcrossNodes, NodeWithoutQuorumOrWithoutCorosyncGetsNoGuard) {
    std::string why;
    ASSERT_TRUE(bench_->cluster->StopCorosync(1, &why)) << why;
    ASSERT_TRUE(cluster().WaitForMembers(0, 1, std::chrono::seconds(10), &why)) << why;
    const testbed::ProgramRun alone = cluster().TobjOn(0, {"guard", "--wait", "1", "--", "true"});
    const testbed::ProgramRun without = cluster().TobjOn(1, {"guard", "--wait", "1", "--", "true"});
    ASSERT_TRUE(bench_->cluster->StartCorosync(1, &why)) << why;
    for (size_t i = 0; i < 2; ++i)
        ASSERT_TRUE(cluster().WaitForMembers(i, 2, std::chrono::seconds(20), &why)) << why;
    EXPECT_EQ(alone.code, 1);
    EXPECT_NE(alone.err.find("tobj: guard: cannot take the cluster-wide disk guard (Corosync): not had "
                             "within 1 s (this node is not in the quorate part of the cluster); "
                             "nothing was run"),
              std::string::npos)
        << alone.err;
    EXPECT_EQ(without.code, 1);
    EXPECT_NE(without.err.find("Corosync is not running on this node"), std::string::npos) << without.err;
    for (size_t i = 0; i < 2; ++i) {
        const testbed::ProgramRun again = cluster().TobjOn(i, {"guard", "--wait", "10", "--", "true"});
        EXPECT_EQ(again.code, 0) << again.err;
    }
}

} // namespace
} // namespace writers

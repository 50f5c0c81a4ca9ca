// The two kinds of disk guard below Take(): the order in a closed process group
// (diskguard::JoinQueue), in which each member learns from the configuration
// changes, which all members are told in one order, who joined before it and
// is first once all of them have left; and the host-local flock of the disks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <vector>

#include "diskguard/guard_private.h"
#include "kit/node.h"

namespace {

using diskguard::JoinQueue;
using diskguard::Member;
using diskguard::Moved;
using diskguard::Reason;

const Member kA{1, 100};
const Member kB{2, 200};
const Member kC{1, 300};
const Member kSelf{2, 400};

std::vector<Moved> As(Reason reason, std::vector<Member> who) {
    std::vector<Moved> moved;
    for (const Member &m : who)
        moved.push_back(Moved{m, reason});
    return moved;
}

TEST(JoinQueue, MembersFromBeforeTheJoinAreAheadUntilTheyLeave) {
    JoinQueue q(kSelf);
    q.Apply({kA, kB, kSelf}, {}, As(Reason::Join, {kSelf}));
    ASSERT_TRUE(q.joined());
    EXPECT_FALSE(q.first());
    EXPECT_EQ(q.ahead(), (std::vector<Member>{kA, kB}));
    q.Apply({kB, kSelf}, As(Reason::Leave, {kA}), {});
    EXPECT_FALSE(q.first());
    // A process that ends leaves for ProcDown, a node that drops out for NodeDown.
    q.Apply({kSelf}, As(Reason::NodeDown, {kB}), {});
    EXPECT_TRUE(q.first());
}

TEST(JoinQueue, LaterJoinersStandBehind) {
    JoinQueue q(kSelf);
    q.Apply({kSelf}, {}, As(Reason::Join, {kSelf}));
    EXPECT_TRUE(q.first());
    q.Apply({kSelf, kC}, {}, As(Reason::Join, {kC}));
    EXPECT_TRUE(q.first());
    EXPECT_TRUE(q.ahead().empty());
}

TEST(JoinQueue, ChangesBeforeItsOwnJoinAreNotItsOrder) {
    JoinQueue q(kSelf);
    q.Apply({kA}, {}, As(Reason::Join, {kA}));
    EXPECT_FALSE(q.joined());
    EXPECT_FALSE(q.first());
}

// A member is told no change before its own join: the first names it, also
// under the pid that a Corosync of another pid namespace knows it by.
TEST(JoinQueue, FirstChangeOfItsNodeIsItsOwnJoinWhateverThePid) {
    JoinQueue q(kSelf);
    const Member seen{kSelf.node, 7};
    q.Apply({kA, seen}, {}, As(Reason::Join, {seen}));
    ASSERT_TRUE(q.joined());
    EXPECT_EQ(q.ahead(), std::vector<Member>{kA});
    q.Apply({seen}, As(Reason::Leave, {kA}), {});
    EXPECT_TRUE(q.first());
}

TEST(JoinQueue, MemberMissingFromALaterListIsOutOfLine) {
    JoinQueue q(kSelf);
    q.Apply({kA, kSelf}, {}, As(Reason::Join, {kSelf}));
    q.Apply({kSelf, kC}, {}, As(Reason::Join, {kC}));
    EXPECT_TRUE(q.first());
}

// Partitions merge: the other side's members come in for NodeUp; one of them
// may hold the guard there, so they count as ahead, and the waiter is told to
// join again.
TEST(JoinQueue, MembersOfAMergedPartitionCountAsAhead) {
    JoinQueue q(kSelf);
    q.Apply({kSelf}, {}, As(Reason::Join, {kSelf}));
    EXPECT_FALSE(q.merged());
    q.Apply({kSelf, kB}, {}, As(Reason::NodeUp, {kB}));
    EXPECT_FALSE(q.first());
    EXPECT_TRUE(q.merged());
    EXPECT_EQ(q.ahead(), std::vector<Member>{kB});
}

TEST(JoinQueue, ItsOwnLeaveLosesItsPlace) {
    JoinQueue q(kSelf);
    q.Apply({kSelf}, {}, As(Reason::Join, {kSelf}));
    q.Apply({}, As(Reason::Leave, {kSelf}), {});
    EXPECT_TRUE(q.lost());
    EXPECT_FALSE(q.first());
}

// One group, changes in one order for everyone: joins of new members, and
// leaves (the holder when done, or any waiter giving up). Each member sees the
// changes from its own join on. Whatever the order, never two are first at once,
// and the line moves: when the group holds members, one of them is first.
TEST(JoinQueue, NoTwoMembersAreFirstAtOnceInAnyOrderOfChanges) {
    std::mt19937 random(20);
    for (int run = 0; run < 200; ++run) {
        std::vector<Member> group;
        std::map<uint32_t, JoinQueue> views;
        uint32_t next_pid = 1;
        for (int step = 0; step < 60; ++step) {
            const bool join = group.empty() || random() % 3 != 0;
            std::vector<Moved> left, joined;
            if (join) {
                const Member m{1 + static_cast<uint32_t>(random() % 3), next_pid++};
                group.push_back(m);
                views.emplace(m.pid, JoinQueue(m));
                joined.push_back(Moved{m, Reason::Join});
            } else {
                const size_t i = random() % group.size();
                left.push_back(Moved{group[i], random() % 2 ? Reason::Leave : Reason::ProcDown});
                views.erase(group[i].pid);
                group.erase(group.begin() + static_cast<long>(i));
            }
            for (const Member &m : group)
                views.at(m.pid).Apply(group, left, joined);
            const long firsts = std::count_if(group.begin(), group.end(),
                                              [&](const Member &m) { return views.at(m.pid).first(); });
            ASSERT_EQ(firsts, group.empty() ? 0 : 1) << "run " << run << " step " << step;
            if (!group.empty()) {
                ASSERT_TRUE(views.at(group.front().pid).first()) << "the oldest member is first";
            }
        }
    }
}

// The host-local guard: a flock of each disk, which a second open of the same
// file (in this process or another) waits for.
class DiskLocks : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testbed::TempFolder() + "/tobj-disklocks-" + std::to_string(getpid());
        std::filesystem::create_directories(dir_);
        for (const char *name : {"a.img", "b.img"})
            std::ofstream(dir_ + "/" + name).put('x');
        a_ = dir_ + "/a.img";
        b_ = dir_ + "/b.img";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_, a_, b_;
};

TEST_F(DiskLocks, SecondTakerWaitsUntilItsLimitThenHasThemOnceReleased) {
    diskguard::Taken first = diskguard::TakeDiskLocks({a_, b_}, std::chrono::seconds(1), {});
    ASSERT_NE(first.guard, nullptr) << first.why;
    const auto begun = std::chrono::steady_clock::now();
    const diskguard::Taken second = diskguard::TakeDiskLocks({b_, a_}, std::chrono::milliseconds(300), {});
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(300));
    EXPECT_EQ(second.guard, nullptr);
    EXPECT_EQ(second.why.rfind("not had within 300 ms (another process of this host holds ", 0), 0u)
        << second.why;
    first.guard.reset();
    const diskguard::Taken third = diskguard::TakeDiskLocks({b_, a_}, std::chrono::milliseconds(300), {});
    EXPECT_NE(third.guard, nullptr) << third.why;
}

// One file named twice is locked once, and a disk that can't be opened takes
// no write, so it is passed over.
TEST_F(DiskLocks, SameFileTwiceAndAMissingOneAreTakenAtOnce) {
    const diskguard::Taken taken =
        diskguard::TakeDiskLocks({a_, dir_ + "/missing.img", a_}, std::chrono::milliseconds(0), {});
    EXPECT_NE(taken.guard, nullptr) << taken.why;
}

} // namespace

// The folding of connections into regenerations, with passes that the test
// holds and releases one by one, so every interleaving it checks is certain.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "regenerator.h"

namespace {

using tobjmgr::PassReport;
using tobjmgr::PassResult;
using tobjmgr::Regenerator;
using tobjmgr::Reply;
using tobjmgr::Status;

constexpr auto kLimit = std::chrono::seconds(10);

// A regenerator whose passes wait for the test, and what it answered.
class Folding : public ::testing::Test {
protected:
    // Run() gets a thread of its own because Pass() blocks it until the test calls Release(); the
    // test thread stays free to let connections arrive meanwhile. The hooks write what the test
    // thread reads, so they take mutex_.
    void SetUp() override {
        tobjmgr::PassHooks hooks;
        hooks.pass = [this] { return Pass(); };
        hooks.started = [this](uint64_t number, size_t connections, const std::string &why) {
            const std::lock_guard lock(mutex_);
            started_.emplace_back(number, connections);
            reasons_.push_back(why);
        };
        hooks.finished = [this](const PassReport &report) {
            const std::lock_guard lock(mutex_);
            reports_.push_back(report);
            changed_.notify_all();
        };
        regenerator_.emplace(hooks, period_);
        worker_ = std::thread([this] { regenerator_->Run(); });
    }
    // Stop() comes first, so that opening the gate does not set off passes for connections still
    // waiting. The huge released_ then lets through a pass that a failed ASSERT left held; without
    // it Run() would not return and join() would hang.
    void TearDown() override {
        regenerator_->Stop();
        {
            const std::lock_guard lock(mutex_);
            released_ = 1u << 30;
            changed_.notify_all();
        }
        worker_.join();
    }

    // Connection i arrives; its client is there to read unless `gone`.
    size_t Arrive(bool gone = false) {
        size_t index = 0;
        {
            const std::lock_guard lock(mutex_);
            index = replies_.size();
            replies_.emplace_back();
        }
        // The slot exists and mutex_ is free again before this call, because the reply may come
        // inside it: after Stop() a test expects the answer as soon as Arrive() returns. Holding
        // the lock here would then deadlock in the callback.
        regenerator_->Arrive([this, index, gone](const Reply &reply) {
            const std::lock_guard lock(mutex_);
            // Stored even for a gone client, so Answered() works for it too; only the false
            // returned below tells the regenerator that nobody read the reply.
            replies_[index] = reply;
            changed_.notify_all();
            return !gone;
        });
        return index;
    }
    // Waits until pass n has begun (and waits for its release).
    bool Entered(unsigned n) { return Until([&] { return entered_ >= n; }); }
    // Opens the gate for every pass up to n, not just for pass n: Release(2) before anything has
    // begun lets passes 1 and 2 both run through.
    void Release(unsigned n) {
        const std::lock_guard lock(mutex_);
        released_ = n;
        changed_.notify_all();
    }
    bool Answered(size_t i) { return Until([&] { return replies_[i].has_value(); }); }
    bool Finished(size_t passes) { return Until([&] { return reports_.size() >= passes; }); }
    std::optional<Reply> ReplyOf(size_t i) {
        const std::lock_guard lock(mutex_);
        return replies_[i];
    }
    // Passes count from 1, the vector from 0. at() throws for a pass not yet reported, so wait
    // with Finished(pass) first; an answered client does not prove that the report is in.
    PassReport ReportOf(size_t pass) {
        const std::lock_guard lock(mutex_);
        return reports_.at(pass - 1);
    }

    Status result_ = Status::kRegenerated;
    std::chrono::milliseconds period_{0}; // set before SetUp
    std::vector<std::string> reasons_;    // of each pass, as started() was told
    std::optional<Regenerator> regenerator_;
    std::mutex mutex_;
    std::vector<std::pair<uint64_t, size_t>> started_;

private:
    // Numbers itself by arrival, wakes Entered(), then waits with mutex_ given up so that the test
    // can go on. result_ is read only after the release, so a test can still change the outcome of
    // a pass it holds.
    PassResult Pass() {
        std::unique_lock lock(mutex_);
        const unsigned me = ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ >= me; });
        return PassResult{result_, 1, me, ""};
    }
    // The condition runs with mutex_ held, so it must not lock it again, and neither may the
    // caller hold it. After kLimit it gives false, which turns a missing event into a failed
    // assertion instead of a hang.
    template <typename Condition> bool Until(Condition condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLimit, condition);
    }

    std::condition_variable changed_;
    unsigned entered_ = 0;
    unsigned released_ = 0;
    std::vector<std::optional<Reply>> replies_;
    std::vector<PassReport> reports_;
    std::thread worker_;
};

TEST_F(Folding, ABurstDuringAPassIsAnsweredByOneMorePass) {
    const size_t first = Arrive();
    ASSERT_TRUE(Entered(1));
    std::vector<size_t> burst;
    for (int i = 0; i < 6; ++i)
        burst.push_back(Arrive());
    Release(1);
    ASSERT_TRUE(Answered(first));
    EXPECT_EQ(ReplyOf(first)->number, 1u);
    ASSERT_TRUE(Entered(2));
    // Pass 2 has begun but is held, and pass 1 has given its answer. A reply found here could
    // therefore only come from pass 1, which started before the burst.
    for (const size_t b : burst)
        EXPECT_FALSE(ReplyOf(b).has_value()) << "a connection of the burst was answered by the pass it arrived during";
    Release(2);
    for (const size_t b : burst) {
        ASSERT_TRUE(Answered(b));
        EXPECT_EQ(ReplyOf(b)->status, Status::kRegenerated);
        EXPECT_EQ(ReplyOf(b)->number, 2u);
    }
    ASSERT_TRUE(Finished(2));
    EXPECT_EQ(regenerator_->passes(), 2u);
    EXPECT_EQ(ReportOf(1).answered, 1u);
    EXPECT_EQ(ReportOf(2).answered, burst.size());
    // all_answered runs on over the passes: 1 from the first and 6 from the second make 7.
    EXPECT_EQ(ReportOf(2).all_answered, burst.size() + 1);
    // Taken only now, for the direct look at started_: the helpers above lock mutex_ themselves,
    // and it is not recursive.
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(started_, (std::vector<std::pair<uint64_t, size_t>>{{1, 1}, {2, burst.size()}}));
}

TEST_F(Folding, APassAskedForWithoutAConnectionRunsOnceAndThenWaits) {
    regenerator_->Request("a node joined");
    ASSERT_TRUE(Entered(1));
    // Asked for again during the pass, for two reasons, one of them twice.
    regenerator_->Request("this node rejoined");
    regenerator_->Request("a node joined");
    regenerator_->Request("this node rejoined");
    Release(1);
    ASSERT_TRUE(Finished(1));
    EXPECT_EQ(ReportOf(1).answered, 0u);
    ASSERT_TRUE(Entered(2));
    Release(2);
    ASSERT_TRUE(Finished(2));
    {
        const std::lock_guard lock(mutex_);
        // The three requests made during pass 1 fold into one pass. Its reason joins the distinct
        // ones in the order first asked, so the repeated "this node rejoined" appears once.
        EXPECT_EQ(reasons_, (std::vector<std::string>{"a node joined",
                                                      "this node rejoined; a node joined"}));
    }
    // Had a pass run meanwhile, this connection's would be a later one.
    const size_t later = Arrive();
    ASSERT_TRUE(Entered(3));
    Release(3);
    ASSERT_TRUE(Answered(later));
    EXPECT_EQ(ReplyOf(later)->number, 3u);
}

class PeriodicFolding : public Folding {
protected:
    void SetUp() override {
        // Must precede Folding::SetUp(), which hands period_ to the regenerator it builds.
        period_ = std::chrono::milliseconds(150);
        Folding::SetUp();
    }
};

// With nothing asked, a pass runs once none has run for the period, counted
// from the end of the last pass whatever asked for it.
TEST_F(PeriodicFolding, APassRunsOnceNoneHasRunForThePeriod) {
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(Entered(1));
    const auto first = std::chrono::steady_clock::now();
    EXPECT_GE(first - begun, period_);
    Release(1);
    ASSERT_TRUE(Finished(1));
    const size_t connection = Arrive();
    ASSERT_TRUE(Entered(2));
    Release(2);
    ASSERT_TRUE(Answered(connection));
    ASSERT_TRUE(Finished(2));
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(Entered(3));
    // The clock was read only after the test thread had seen the report of pass 2, when a little
    // of the period may already be over. Hence the margin: 145 ms are enough.
    EXPECT_GE(std::chrono::steady_clock::now() - answered, period_ - std::chrono::milliseconds(5));
    Release(3);
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(started_[0], (std::pair<uint64_t, size_t>{1, 0}));
    EXPECT_EQ(reasons_[0], "no regeneration for 150 ms");
    EXPECT_EQ(reasons_[1], "") << "the connection's pass";
    EXPECT_EQ(reasons_[2], "no regeneration for 150 ms");
}

// A pass that could not be made (no disk guard) is made again by itself a
// second later, and once one is made no other follows unasked.
TEST_F(Folding, APassNotMadeIsMadeAgainByItself) {
    {
        const std::lock_guard lock(mutex_);
        result_ = Status::kNotRegenerated;
    }
    const size_t connection = Arrive();
    ASSERT_TRUE(Entered(1));
    Release(1);
    ASSERT_TRUE(Answered(connection));
    EXPECT_EQ(ReplyOf(connection)->status, Status::kNotRegenerated);
    const auto failed = std::chrono::steady_clock::now();
    ASSERT_TRUE(Entered(2)) << "no retry came";
    // The failed pass ended somewhat before the test read the clock, so 900 ms are asked for
    // rather than the full second.
    EXPECT_GE(std::chrono::steady_clock::now() - failed, std::chrono::milliseconds(900));
    {
        const std::lock_guard lock(mutex_);
        result_ = Status::kRegenerated;
    }
    Release(2);
    ASSERT_TRUE(Finished(2));
    // Longer than the retry delay of a second. A third pass would be held in Pass(), but its start
    // would already have added an entry to reasons_, which the last check would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(regenerator_->passes(), 2u) << "a pass made needs no retry";
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(reasons_, (std::vector<std::string>{"", "the last regeneration was not made"}));
}

TEST_F(Folding, TheReplyCarriesThePassResultAndGoneClientsAreCounted) {
    result_ = Status::kNoEligibleDisk;
    const size_t reader = Arrive();
    const size_t gone = Arrive(/*gone=*/true);
    // The second may come during the first's pass, or before it began.
    Release(2);
    ASSERT_TRUE(Answered(reader));
    ASSERT_TRUE(Answered(gone));
    EXPECT_EQ(ReplyOf(reader)->status, Status::kNoEligibleDisk);
    const uint64_t passes = regenerator_->passes();
    ASSERT_TRUE(Finished(passes));
    size_t answered = 0;
    size_t gone_count = 0;
    // Summed because the split is open: folded together, one report has 1 answered and 1 gone;
    // apart, two reports add up to the same. all_answered leaves the gone client out.
    for (uint64_t n = 1; n <= passes; ++n) {
        answered += ReportOf(n).answered;
        gone_count += ReportOf(n).gone;
    }
    EXPECT_EQ(answered, 1u);
    EXPECT_EQ(gone_count, 1u);
    EXPECT_EQ(ReportOf(passes).all_answered, 1u);
}

TEST_F(Folding, StopLetsThePassUnderWayAnswerAndTellsTheOthersNoneFollows) {
    const size_t during = Arrive();
    ASSERT_TRUE(Entered(1));
    const size_t waiting = Arrive();
    // Called while pass 1 is held, so Stop() must return without waiting for it; the release comes
    // only on the next line.
    regenerator_->Stop();
    Release(1);
    ASSERT_TRUE(Answered(during));
    EXPECT_EQ(ReplyOf(during)->status, Status::kRegenerated);
    ASSERT_TRUE(Answered(waiting));
    EXPECT_EQ(ReplyOf(waiting)->status, Status::kNotRegenerated);
    const size_t after = Arrive();
    ASSERT_TRUE(ReplyOf(after).has_value()) << "answered at once once stopped";
    EXPECT_EQ(ReplyOf(after)->status, Status::kNotRegenerated);
    EXPECT_EQ(regenerator_->passes(), 1u);
}

// Byte 0 is the status, bytes 1 to 3 the number with its low byte first, so 0xABCDEF travels as EF
// CD AB. Higher bits are lost: 0x1000002 comes back as 2, which is why each case names its decoded
// number.
TEST(Reply, FourBytesStatusAndTheLow24BitsOfTheNumber) {
    struct Case {
        Reply reply;
        std::array<uint8_t, 4> bytes;
        uint64_t decoded_number;
    };
    const std::vector<Case> cases = {
        {{Status::kRegenerated, 1}, {0, 1, 0, 0}, 1},
        {{Status::kNoEligibleDisk, 0xABCDEF}, {1, 0xEF, 0xCD, 0xAB}, 0xABCDEF},
        {{Status::kNotRegenerated, 0x1000002}, {2, 2, 0, 0}, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tobjmgr::Encode(c.reply), c.bytes);
        const Reply back = tobjmgr::Decode(c.bytes);
        EXPECT_EQ(back.status, c.reply.status);
        EXPECT_EQ(back.number, c.decoded_number);
    }
}

} // namespace

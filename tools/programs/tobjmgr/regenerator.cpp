// Passes run one at a time; connections wait for the pass after their arrival.
#include "regenerator.h"

#include <algorithm>
#include <optional>

namespace tobjmgr {
namespace {

// A pass that could not be made (the disk guard was not to be had) is made
// again by itself: first after this long, then after twice as long each time
// it still fails, up to kLongestRetry. Its connections were answered "not
// regenerated"; the links they asked for come with the retry.
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{60000};

std::string Duration(std::chrono::milliseconds d) {
    const auto ms = d.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

void Regenerator::Arrive(Answer answer) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        const uint64_t last = passes_;
        lock.unlock();
        answer(Reply{Status::kNotRegenerated, last});
        return;
    }
    waiting_.push_back(std::move(answer));
    wake_.notify_all();
}

void Regenerator::Request(const std::string &why) {
    const std::lock_guard lock(mutex_);
    // The same reason twice before the pass is told once.
    if (std::find(reasons_.begin(), reasons_.end(), why) == reasons_.end())
        reasons_.push_back(why);
    wanted_ = true;
    wake_.notify_all();
}

void Regenerator::Run() {
    std::unique_lock lock(mutex_);
    auto ended = std::chrono::steady_clock::now(); // the end of the last pass
    std::chrono::milliseconds retry_after{0};      // after a pass not made: its back-off
    const auto asked = [this] { return stopping_ || wanted_ || !waiting_.empty(); };
    for (;;) {
        std::optional<std::chrono::steady_clock::time_point> due;
        if (period_.count() > 0)
            due = ended + period_;
        const bool retrying = retry_after.count() > 0 && (!due || ended + retry_after < *due);
        if (retrying)
            due = ended + retry_after;
        if (!due) {
            wake_.wait(lock, asked);
        } else if (!wake_.wait_until(lock, *due, asked)) {
            wanted_ = true;
            reasons_.push_back(retrying ? "the last regeneration was not made"
                                        : "no regeneration for " + Duration(period_));
        }
        if (stopping_)
            break;
        // Those here now are answered by this pass; later ones by the next.
        std::vector<Answer> batch;
        batch.swap(waiting_);
        wanted_ = false;
        std::string why;
        for (const std::string &reason : reasons_)
            why += (why.empty() ? "" : "; ") + reason;
        reasons_.clear();
        PassReport report;
        report.number = ++passes_;
        lock.unlock();

        if (hooks_.started)
            hooks_.started(report.number, batch.size(), why);
        const auto begun = std::chrono::steady_clock::now();
        report.result = hooks_.pass();
        for (const Answer &answer : batch)
            ++(answer(Reply{report.result.status, report.number}) ? report.answered : report.gone);
        report.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - begun);
        lock.lock();
        answered_ += report.answered;
        report.all_answered = answered_;
        lock.unlock();
        if (hooks_.finished)
            hooks_.finished(report);
        lock.lock();
        ended = std::chrono::steady_clock::now();
        retry_after = report.result.status != Status::kNotRegenerated
                          ? std::chrono::milliseconds{0}
                          : std::min(kLongestRetry, retry_after.count() == 0 ? kFirstRetry : 2 * retry_after);
    }
    std::vector<Answer> left;
    left.swap(waiting_);
    const uint64_t last = passes_;
    lock.unlock();
    for (const Answer &answer : left)
        answer(Reply{Status::kNotRegenerated, last});
}

void Regenerator::Stop() {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

uint64_t Regenerator::passes() const {
    const std::lock_guard lock(mutex_);
    return passes_;
}

uint64_t Regenerator::answered() const {
    const std::lock_guard lock(mutex_);
    return answered_;
}

} // namespace tobjmgr

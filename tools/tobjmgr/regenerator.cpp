// Passes run one at a time; connections wait for the pass after their arrival.
#include "regenerator.h"

#include <algorithm>

namespace tobjmgr {

// Once stopping_ is set, the answer is called at once on the caller's own thread with
// kNotRegenerated and the number of the last pass begun. Until then it is queued for Run.
void Regenerator::Arrive(Answer answer) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        const uint64_t last = passes_;
        // Unlocked before the call, so a slow answer holds up no other thread and one that calls
        // back into this object does not deadlock.
        lock.unlock();
        answer(Reply{Status::kNotRegenerated, last});
        return;
    }
    waiting_.push_back(std::move(answer));
    wake_.notify_all();
}

// Needs no connection: wanted_ alone makes Run start a pass. It is set for a repeated reason too.
void Regenerator::Request(const std::string &why) {
    const std::lock_guard lock(mutex_);
    // The same reason twice before the pass is told once.
    if (std::find(reasons_.begin(), reasons_.end(), why) == reasons_.end())
        reasons_.push_back(why);
    wanted_ = true;
    wake_.notify_all();
}

// Runs passes on the calling thread until Stop. The mutex is released around the hooks and the
// answers, so Arrive, Request and Stop get through while a pass runs.
void Regenerator::Run() {
    std::unique_lock lock(mutex_);
    auto ended = std::chrono::steady_clock::now(); // the end of the last pass
    const auto asked = [this] { return stopping_ || wanted_ || !waiting_.empty(); };
    for (;;) {
        if (period_.count() <= 0) {
            wake_.wait(lock, asked);
        } else if (!wake_.wait_until(lock, ended + period_, asked)) {
            // The period ran out with nothing asked, so the pass is asked for here. A period of
            // 90000 gives "90 s" as the reason, one of 1500 gives "1500 ms".
            wanted_ = true;
            const auto ms = period_.count();
            reasons_.push_back("no regeneration for " + (ms % 1000 == 0
                                                             ? std::to_string(ms / 1000) + " s"
                                                             : std::to_string(ms) + " ms"));
        }
        // Tested before the batch is taken, so connections still waiting are left for the drain
        // below the loop.
        if (stopping_)
            break;
        // Those here now are answered by this pass; later ones by the next.
        std::vector<Answer> batch;
        // A connection that arrives after this swap lands in the emptied list, which makes the
        // next wait return at once.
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
        // The answer's result picks the counter to raise: answered for true, gone for false.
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
        // Taken after the finished hook, so the period counts from the end of all work, not from
        // the start of the pass.
        ended = std::chrono::steady_clock::now();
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

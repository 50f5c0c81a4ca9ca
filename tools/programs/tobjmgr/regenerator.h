// The folding of connections into regenerations. A connection is answered
// after the next regeneration that starts once it has arrived, so the links it
// asks for are made from what the disks hold after its arrival. All the
// connections that arrive while one regeneration runs wait for the next one
// together: a burst costs one more regeneration, and none is lost.
//
// Passes asked for without a connection (at the start, when the membership
// changes) fold the same way, and with a period a pass also runs whenever
// none has run for that long: a node that missed a notification catches up.
// A pass that could not be made (kNotRegenerated) is made again by itself, a
// second later and then at growing intervals, until one is made.
//
// The passes run one at a time in the thread that calls Run(); Arrive and
// Request may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "reply.h"

namespace tobjmgr {

// What one regeneration found.
struct PassResult {
    Status status = Status::kRegenerated;
    size_t disks = 0; // disks holding an eligible partition
    size_t links = 0; // eligible partitions whose stamp carries a name
    std::string why;  // kNotRegenerated: why no regeneration was made
};

struct PassReport {
    uint64_t number = 0;
    PassResult result;
    size_t answered = 0; // connections that got the reply
    size_t gone = 0;     // connections whose client had gone before it
    uint64_t all_answered = 0; // by every pass so far, this one included
    std::chrono::milliseconds took{0};
};

struct PassHooks {
    std::function<PassResult()> pass; // one regeneration of the node's links
    // `why`: the reasons of the passes asked for without a connection that
    // this one serves ("" when only connections wait for it).
    std::function<void(uint64_t number, size_t connections, const std::string &why)> started;
    std::function<void(const PassReport &report)> finished; // after the answers
};

class Regenerator {
public:
    // Gives one connection its reply and lets it go; false when its client had
    // gone.
    using Answer = std::function<bool(const Reply &reply)>;

    // `period`: a pass runs once none has run for that long (0: never for that).
    explicit Regenerator(PassHooks hooks, std::chrono::milliseconds period = {})
        : hooks_(std::move(hooks)), period_(period) {}

    // A connection arrived: `answer` is called after the next pass that starts
    // from now on, or at once with kNotRegenerated once Stop() was called.
    void Arrive(Answer answer);
    // Asks for a pass that no connection waits for, for the reason `why`.
    void Request(const std::string &why);

    // Runs the passes as they are asked for, until Stop().
    void Run();
    // Ends Run() once the pass under way (if any) has run and answered its
    // connections; the connections waiting for a later pass are answered
    // kNotRegenerated.
    void Stop();

    uint64_t passes() const;
    uint64_t answered() const;

private:
    PassHooks hooks_;
    std::chrono::milliseconds period_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Answer> waiting_; // for the next pass
    bool wanted_ = false;         // a pass is asked for without a connection
    std::vector<std::string> reasons_; // why it is asked for, each once
    bool stopping_ = false;
    uint64_t passes_ = 0;
    uint64_t answered_ = 0;
};

} // namespace tobjmgr

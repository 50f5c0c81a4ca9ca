#include "testbed/each_node.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace testbed {

size_t NodeWorkers() {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<size_t>(cores, 2, 8);
}

bool ForEachNode(size_t count, const std::function<bool(size_t, std::string *)> &step, std::string *why) {
    // The first node alone: a fault that every node would meet shows once, there.
    if (count == 0)
        return true;
    if (!step(0, why))
        return false;
    std::atomic<size_t> next{1};
    std::atomic<bool> failed{false};
    std::mutex first_lock;
    size_t first = count; // the lowest node that failed, whose reason is given
    auto work = [&] {
        for (size_t i = next++; i < count && !failed; i = next++) {
            std::string mine;
            if (step(i, &mine))
                continue;
            failed = true;
            const std::lock_guard<std::mutex> hold(first_lock);
            if (i < first) {
                first = i;
                *why = mine;
            }
        }
    };
    std::vector<std::thread> workers;
    for (size_t w = 1; w < std::min(count, NodeWorkers()); ++w)
        workers.emplace_back(work);
    work();
    for (std::thread &t : workers)
        t.join();
    return !failed;
}

} // namespace testbed

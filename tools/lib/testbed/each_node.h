// The nodes of a cluster on this host are set up side by side: each node's
// steps are programs of their own, independent of the other nodes'.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace testbed {

// How many nodes are worked on at once: a few per core of this host, at most 8.
size_t NodeWorkers();

// Runs step(0, &why), then step(i, &why) for each other i in [1, count),
// NodeWorkers() at a time. After a step that fails no further one starts
// (those under way finish); false with *why of the lowest node that failed.
bool ForEachNode(size_t count, const std::function<bool(size_t, std::string *)> &step, std::string *why);

} // namespace testbed

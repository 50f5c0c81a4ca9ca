// The nodes of a cluster on this host are set up side by side: each node's
// steps are programs of their own, independent of the other nodes'.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace hostcluster {

// How many nodes are worked on at once: a few per core of this host, at most 8.
size_t NodeWorkers();

// Runs step(i, &why) for each i in [0, count), NodeWorkers() at a time. After
// the first step that fails no further one starts (those under way finish);
// false with that step's *why.
bool ForEachNode(size_t count, const std::function<bool(size_t, std::string *)> &step, std::string *why);

} // namespace hostcluster

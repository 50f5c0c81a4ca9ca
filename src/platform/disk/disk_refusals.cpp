// The last refusal of each disk by its backing path, per thread.
#include "disk/disk_refusals.h"

#include <climits>
#include <map>
#include <utility>

namespace tobjplat {
namespace {

// Root of the node, disk number.
using Key = std::pair<std::string, int>;

// Per thread, as the last error is: a tool reads what its own calls met.
thread_local std::map<Key, DiskRefusal> t_refusals;

} // namespace

void NoteDiskRefusal(const DiskHandle &handle, DWORD error, const std::string &why) {
    const Key key{handle.root, handle.disk.number};
    if (error == ERROR_SUCCESS)
        t_refusals.erase(key);
    else
        t_refusals[key] = DiskRefusal{handle.disk.number, error, why};
}

std::string ReadOnlyRefusal(const DiskHandle &handle) {
    return handle.disk.path + " is read-only: nothing was written to it";
}

std::vector<DiskRefusal> LastDiskRefusals() {
    std::vector<DiskRefusal> refusals;
    const std::string root = MachineRoot();
    // The map is ordered by root, then disk number.
    for (auto it = t_refusals.lower_bound(Key{root, INT_MIN});
         it != t_refusals.end() && it->first.first == root; ++it)
        refusals.push_back(it->second);
    return refusals;
}

} // namespace tobjplat

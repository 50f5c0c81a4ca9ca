// The last outcome of each kind of layout request, per thread and disk.
#include "disk/layout_outcomes.h"

#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace tobjplat {
namespace {

// Root of the node, disk number, kind of request.
using Key = std::tuple<std::string, int, LayoutRequest>;

// Per thread, as the last error is: a tool reads what its own calls met.
thread_local std::map<Key, LayoutOutcome> t_outcomes;

} // namespace

layout::Outcome NoteLayoutOutcome(const DiskHandle &handle, LayoutRequest request,
                                  const layout::Outcome &outcome) {
    t_outcomes[Key{handle.root, handle.disk.number, request}] =
        LayoutOutcome{true, outcome.error, outcome.why, KernelTelling{}};
    return outcome;
}

void NoteKernelTelling(const DiskHandle &handle, KernelTelling told) {
    t_outcomes[Key{handle.root, handle.disk.number, LayoutRequest::Rewrite}].kernel = std::move(told);
}

LayoutOutcome LastLayoutOutcome(int disk, LayoutRequest request) {
    const auto found = t_outcomes.find(Key{MachineRoot(), disk, request});
    return found == t_outcomes.end() ? LayoutOutcome{} : found->second;
}

} // namespace tobjplat

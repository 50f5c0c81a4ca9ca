// The service's record of its last regeneration in the node's registry, where
// other nodes read it through the node agent (tobj notify tells from it what a
// notification pass did on each node).
#pragma once

#include <cstddef>
#include <cstdint>

#include "regenerator.h"
#include "service/service_log.h"

namespace tobjmgr {

// Writes regeneration `number`'s record under the link manager's key: the
// number, the stamped links it left and the connections it serves; a failure
// is a line of the service's log, nothing more.
void RecordPassInRegistry(uint64_t number, const PassResult &result, size_t connections,
                          tobjservice::ServiceLog &log);

} // namespace tobjmgr

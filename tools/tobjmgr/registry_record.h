// The service's record of its last regeneration in the node's registry, where
// other nodes read it through the node agent (tobj notify tells from it what a
// notification pass did on each node).
#pragma once

#include "regenerator.h"
#include "service/service_log.h"

namespace tobjmgr {

// Writes the regeneration's number, the stamped links it left and the
// connections it answered under the link manager's key; a failure is a line
// of the service's log, nothing more.
void RecordPassInRegistry(const PassReport &report, tobjservice::ServiceLog &log);

} // namespace tobjmgr

// A notification pass in JSON, as `tobj notify --json` prints it and `tobj
// name --json` gives it under "notified".
#pragma once

#include "tobj/cluster/notify_pass.h"
#include "tobj/output/output.h"

namespace tobj {

// {"pass_made", "result", "why_not", "nodes_listed", "nodes_active",
// "unreadable_computer_names", "unreached", "printed", "log", "log_path",
// "nodes": [...], "nodes_error", "node_table_printed"}.
Json PassJson(const PassReport &report);

} // namespace tobj

// The library's rules for the package's own programs: what `tobj` needs from
// inside the library to judge disks, names and the cluster as every node does,
// beside the exports of tobjlib.h. It is the one header of the library's
// internals that a program includes; its link is tobjlib_rules, which keeps no
// state and logs nothing, so the program loads libtobjlib.so for everything
// else and carries one copy of the library's state. What these headers declare
// beyond tobjlib_rules (the log, discovery, the link primitives) is not linked.
//
// - disk rules: the drive placements (FindDrivePlacements), the accepted
//   logical drive types (IsAcceptedType) and the probe's judgement
//   (JudgePartition) — `tobj disk check`;
// - name rules: LinkNameRefusal, the stamp name field (GetStampNameField) and
//   the holders of a stamped name (MakeNameHolders, ForEachNameHolder) —
//   `tobj name`, `list`, `links`; names compared as the library compares them
//   (TobjSameTextNoCase, TobjAsciiLower) — `list`;
// - the cluster manager binding (InitClusterManagerTable, FindClusterManager,
//   LoadClusterManager, UnbindClusterManager) and the node table that
//   MsgEachNode builds (GetALLCMNodeList, ReleaseNodeTable) — `tobj cluster
//   status`, `notify`.
#pragma once

#include "cluster/cluster_private.h"
#include "cluster/node_table.h"
#include "inventory/inventory_private.h"
#include "links/links_private.h"
#include "support/alloc.h"

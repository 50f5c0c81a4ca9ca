// The host-side pieces of namespaced clusters (hostcluster/cluster_net.h) under
// the kit's names.
#pragma once

#include "hostcluster/cluster_net.h"
#include "kit/process.h"

namespace kit::net {

using hostcluster::net::kNodeRange;
using hostcluster::net::LinksWith;
using hostcluster::net::NamespacesWith;
using hostcluster::net::Prefix;
using hostcluster::net::RemoveLeftovers;
using hostcluster::net::RouteExists;
using hostcluster::net::RouteHolders;
using hostcluster::net::RouteWithoutHolder;
using hostcluster::net::Run;

} // namespace kit::net

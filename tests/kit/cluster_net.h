// The host-side pieces of namespaced clusters (testbed/cluster_net.h) under
// the kit's names.
#pragma once

#include "testbed/cluster_net.h"
#include "kit/process.h"

namespace kit::net {

using testbed::net::kNodeRange;
using testbed::net::LinksWith;
using testbed::net::NamespacesWith;
using testbed::net::Prefix;
using testbed::net::RemoveLeftovers;
using testbed::net::RouteExists;
using testbed::net::RouteHolders;
using testbed::net::RouteWithoutHolder;
using testbed::net::Run;

} // namespace kit::net

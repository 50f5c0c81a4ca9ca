#include "kit/cluster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "testbed/cluster_net.h"

#ifndef TOBJ_PATH
#error "TOBJ_PATH: the tobj program of this build"
#endif

namespace kit {
namespace {

std::atomic<unsigned> g_clusters{0};

testbed::Cluster::Options Full(const Cluster::Options &o) {
    testbed::Cluster::Options full;
    full.mode = o.mode;
    full.nodes = o.nodes;
    full.corosync = o.corosync;
    full.form_limit = o.form_limit;
    full.tobj = TOBJ_PATH;
    full.prefix = testbed::net::Prefix(g_clusters++);
    return full;
}

} // namespace

Cluster::Cluster(Options options)
    : testbed::Cluster(Full(options)), namespaced_(options.mode == Mode::Namespaced) {}

Cluster::~Cluster() { TearDown(); }

bool Cluster::Start(std::string *why) {
    if (namespaced_ && NamespacesUnavailable(false).empty())
        testbed::net::RemoveLeftovers();
    return testbed::Cluster::Start(why);
}

void Cluster::TearDown() {
    if (torn_down_)
        return;
    torn_down_ = true;
    // A cluster that a whole suite shares goes in its tear-down, after its
    // cases: a failed case of the suite counts then.
    const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    const bool failed = ::testing::Test::HasFailure() || (suite != nullptr && suite->Failed());
    testbed::Cluster::TearDown(failed);
    // What stays is the test's to look at, not the base destructor's to remove.
    Keep();
    if (failed && !folder().empty())
        std::fprintf(stderr, "kit: the failed test's cluster files stay in %s\n", folder().c_str());
}

} // namespace kit

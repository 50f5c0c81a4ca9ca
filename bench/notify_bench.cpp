// One notification pass (MsgEachNode) over a cluster of 5 nodes (each in its own
// network namespace with its own Corosync, when this machine can make them) and
// over one of 20 (loopback addresses, the static node list), every node running
// its agent and its link manager; and, measured alone, the parts a pass is made
// of: the cluster manager's membership, the share connections that decide
// which nodes are reachable, the remote registry reads of the computer names,
// and the pipe exchanges with the link managers (each waits for that node's
// regeneration).
//
// Run it without arguments (as root for the namespaced cluster): it sets each
// cluster up, runs itself on node1 of it with --on-node to measure there, and
// tears it down. Google Benchmark's own options are handed on. With
// "--namespaced 16,32,64 [--peer PROGRAM]" it measures namespaced clusters of
// those sizes instead, and another build's program beside it (see main).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cluster/node_registry.h"
#include "cluster/node_table.h"
#include "hostcluster/cluster.h"
#include "hostcluster/cluster_net.h"
#include "kit/node.h"
#include "support/registry_reader.h"
#include "tobj/cluster_view.h"
#include "tobjlib.h"
#include "tobjplat/node/machine.h"

namespace {

#ifndef TOBJ_PATH
#error "TOBJ_PATH: the tobj program of this build"
#endif
#ifndef TOBJ_CM_PATH
#error "TOBJ_CM_PATH: the cluster manager library of this build"
#endif

constexpr char kOnNode[] = "--on-node";
// Turns of this program and a peer's on one cluster.
constexpr int kPeerRounds = 3;

// What node1 knows of the others once, before the measurements.
struct Member {
    std::string address;
    std::string computer_name;
};
std::vector<Member> g_members;

bool Failed(benchmark::State &state, bool failed, const std::string &what) {
    if (failed)
        state.SkipWithError(what.c_str());
    return failed;
}

void Counters(benchmark::State &state) {
    state.counters["nodes"] = static_cast<double>(g_members.size());
    state.counters["per_node"] = benchmark::Counter(
        static_cast<double>(state.iterations() * static_cast<int64_t>(g_members.size())),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NotificationPass(benchmark::State &state) {
    for (auto _ : state)
        if (Failed(state, MsgEachNode() != 0, "MsgEachNode made no pass"))
            return;
    Counters(state);
}

// Binding, the queries by ordinal and the name lookups, as the node table does.
void BM_ClusterManager(benchmark::State &state) {
    for (auto _ : state) {
        const tobj::ClusterView view = tobj::AskClusterManager();
        if (Failed(state, !view.ok || view.members.size() != g_members.size(), "cluster manager: " + view.why))
            return;
    }
    Counters(state);
}

void BM_ShareConnections(benchmark::State &state) {
    for (auto _ : state)
        for (const Member &m : g_members) {
            std::string share = "\\\\" + m.address + "\\c$";
            NETRESOURCEA resource = {};
            resource.dwType = RESOURCETYPE_DISK;
            resource.lpRemoteName = share.data();
            const DWORD error = WNetAddConnection2A(&resource, nullptr, nullptr, 0);
            if (Failed(state, error != NO_ERROR, "share " + share + ": error " + std::to_string(error)))
                return;
        }
    Counters(state);
}

void BM_RemoteRegistryReads(benchmark::State &state) {
    for (auto _ : state)
        for (const Member &m : g_members) {
            char name[kRegistryValueBufferSize] = {};
            const std::string machine = "\\\\" + m.address;
            const int result = ReadRegistryString("HKEY_LOCAL_MACHINE", tobjcluster::kComputerNameKey,
                                                  tobjcluster::kComputerNameValue, name, machine.c_str());
            if (Failed(state, result != kRegOk, "registry of " + m.address + ": " + std::to_string(result)))
                return;
        }
    Counters(state);
}

// The library's own poke of each node's pipe, as the pass makes it: wait for
// an instance, open, the reply read (polled within its bound), close.
void BM_PipeExchanges(benchmark::State &state) {
    for (auto _ : state)
        for (const Member &m : g_members)
            if (Failed(state, !NotifyNode(m.computer_name.c_str()), "no pipe on " + m.computer_name))
                return;
    Counters(state);
}

// On node1: the members and their computer names, then the measurements.
int MeasureOnNode(const std::string &label, int argc, char **argv) {
    std::string why;
    const std::string exe = kit::RunningExecutable();
    const char *root = std::getenv("TOBJ_MACHINE");
    if (root == nullptr || tobjplat::MachineLinkProgram("tobj_notify_bench", exe) != ERROR_SUCCESS) {
        std::fprintf(stderr, "notify_bench: cannot link the program into node1\n");
        return 1;
    }
    // This build's cluster manager, also when another build's program made the cluster.
    HKEY osd = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, tobjcluster::kCmDllKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &osd, nullptr) != ERROR_SUCCESS ||
        RegSetValueExA(osd, tobjcluster::kCmDllValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(TOBJ_CM_PATH),
                       sizeof TOBJ_CM_PATH) != ERROR_SUCCESS) {
        std::fprintf(stderr, "notify_bench: cannot name this build's cluster manager on node1\n");
        return 1;
    }
    RegCloseKey(osd);
    const tobj::ClusterView view = tobj::AskClusterManager();
    if (!view.ok) {
        std::fprintf(stderr, "notify_bench: %s\n", view.why.c_str());
        return 1;
    }
    for (const tobj::ClusterMember &member : view.members) {
        Member m{member.address, ""};
        char name[kRegistryValueBufferSize] = {};
        const std::string machine = "\\\\" + m.address;
        if (ReadRegistryString("HKEY_LOCAL_MACHINE", tobjcluster::kComputerNameKey,
                               tobjcluster::kComputerNameValue, name, machine.c_str()) != kRegOk) {
            std::fprintf(stderr, "notify_bench: no computer name of %s\n", m.address.c_str());
            return 1;
        }
        m.computer_name = name;
        g_members.push_back(m);
    }
    WSADATA sockets;
    WSAStartup(0x0101, &sockets);
    for (auto *b : {
             benchmark::RegisterBenchmark(("pass/" + label).c_str(), BM_NotificationPass),
             benchmark::RegisterBenchmark(("cluster_manager/" + label).c_str(), BM_ClusterManager),
             benchmark::RegisterBenchmark(("share_connections/" + label).c_str(), BM_ShareConnections),
             benchmark::RegisterBenchmark(("registry_reads/" + label).c_str(), BM_RemoteRegistryReads),
             benchmark::RegisterBenchmark(("pipe_exchanges/" + label).c_str(), BM_PipeExchanges),
         })
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The link managers' own time per regeneration, from the lines of their logs
// ("...; answered N connections in T ms"): the share of a pipe exchange that
// is the node's regeneration rather than the pipe.
void PrintRegenerationTimes(const hostcluster::Cluster &cluster, const std::string &label) {
    long total_ms = 0;
    long passes = 0;
    for (const hostcluster::ClusterNode &node : cluster.nodes()) {
        std::ifstream log(node.root + "/log/tobjmgr.log");
        for (std::string line; std::getline(log, line);) {
            const size_t answered = line.find("; answered ");
            const size_t in = line.rfind(" in ");
            if (answered == std::string::npos || in == std::string::npos || in < answered)
                continue;
            total_ms += std::atol(line.c_str() + in + 4);
            ++passes;
        }
    }
    if (passes > 0)
        std::printf("%s: the link managers' regenerations took %.1f ms each on average (%ld of them, "
                    "from their logs)\n",
                    label.c_str(), static_cast<double>(total_ms) / static_cast<double>(passes), passes);
}

// A cluster with a small shared disk on every node, its agent (on a port of
// its own: loopback clusters of other processes may run) and its link manager
// started; node1 measures; everything stopped again.
bool MeasureCluster(hostcluster::Cluster::Mode mode, int nodes, const std::string &label,
                    const std::vector<std::string> &passed, const std::string &peer = "") {
    hostcluster::Cluster::Options options;
    options.mode = mode;
    options.nodes = nodes;
    options.tobj = TOBJ_PATH;
    options.prefix = hostcluster::net::Prefix(0);
    hostcluster::SharedDisk disk;
    disk.file = "shared.img";
    for (int k = 0; k < 8; ++k)
        disk.drives.push_back(diskimage::Logical{.sectors = 64, .stamp = "bench" + std::to_string(k)});
    options.shared_disks = {disk};
    if (mode == hostcluster::Cluster::Mode::Namespaced)
        hostcluster::net::RemoveLeftovers();
    hostcluster::Cluster cluster(options);
    std::string why;
    bool ok = cluster.Start(&why);
    const uint16_t port = kit::FreePort();
    std::vector<size_t> started;
    for (size_t i = 0; ok && i < cluster.nodes().size(); ++i) {
        std::vector<std::vector<std::string>> steps = {{"node", "start"}, {"mgr", "start"}, {"machine", "boot"}};
        if (mode == hostcluster::Cluster::Mode::Loopback)
            steps.insert(steps.begin(), {"reg", "set", "HKLM\\SOFTWARE\\tobjplat\\Network", "AgentPort",
                                         std::to_string(port), "--type", "dword"});
        for (const std::vector<std::string> &step : steps) {
            ok = cluster.TobjOk(i, step, &why);
            if (!ok)
                break;
            if (step[0] == "node")
                started.push_back(i);
        }
    }
    // This program and the peer's (another build's, if given) in turn, on the same cluster.
    for (int round = 0; ok && round < (peer.empty() ? 1 : kPeerRounds); ++round)
        for (const std::string &program : {kit::RunningExecutable(), peer}) {
            if (program.empty())
                continue;
            const std::string name = peer.empty() ? label : label + (program == peer ? "/peer" : "/this");
            std::vector<std::string> argv = {program, kOnNode, name};
            argv.insert(argv.end(), passed.begin(), passed.end());
            const hostcluster::ProgramRun run = cluster.RunOn(0, argv, std::chrono::seconds(600));
            std::fputs(run.out.c_str(), stdout);
            std::fputs(run.err.c_str(), stderr);
            std::fflush(stdout);
            ok = run.code == 0 && ok;
            why = "the measurement on node1 failed";
        }
    if (ok)
        PrintRegenerationTimes(cluster, label);
    for (size_t i : started) {
        cluster.TobjOn(i, {"mgr", "stop"});
        cluster.TobjOn(i, {"node", "stop"});
    }
    if (!ok)
        std::fprintf(stderr, "notify_bench: %s: %s\n", label.c_str(), why.c_str());
    return ok;
}

// "--namespaced 16,32,64" (first, before Google Benchmark's own options):
// namespaced clusters of those sizes alone, one after another; then, with
// "--peer PROGRAM", another build's tobj_notify_bench measures on each cluster
// too, the two in turn kPeerRounds times each, so that a figure of one build
// has its counterpart measured beside it.
constexpr char kNamespaced[] = "--namespaced";
constexpr char kPeer[] = "--peer";

std::vector<int> Sizes(const std::string &list) {
    std::vector<int> sizes;
    for (size_t at = 0; at < list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        sizes.push_back(std::atoi(list.substr(at, comma - at).c_str()));
        at = comma + 1;
    }
    return sizes;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], kOnNode) == 0) {
        std::vector<char *> rest = {argv[0]};
        rest.insert(rest.end(), argv + 3, argv + argc);
        int count = static_cast<int>(rest.size());
        return MeasureOnNode(argv[2], count, rest.data());
    }
    using Mode = hostcluster::Cluster::Mode;
    const bool sized = argc >= 3 && std::strcmp(argv[1], kNamespaced) == 0;
    const bool peered = sized && argc >= 5 && std::strcmp(argv[3], kPeer) == 0;
    const std::string peer = peered ? argv[4] : "";
    const std::vector<std::string> passed(argv + (peered ? 5 : sized ? 3 : 1), argv + argc);
    const std::string unavailable = hostcluster::Cluster::NamespacesUnavailable(true);
    bool ok = true;
    if (sized) {
        if (!unavailable.empty()) {
            std::fprintf(stderr, "notify_bench: no namespaced cluster: %s\n", unavailable.c_str());
            return 1;
        }
        for (const int n : Sizes(argv[2]))
            ok = MeasureCluster(Mode::Namespaced, n, std::to_string(n) + "_namespaced", passed, peer) && ok;
        return ok ? 0 : 1;
    }
    if (unavailable.empty())
        ok = MeasureCluster(Mode::Namespaced, 5, "5_namespaced", passed) && ok;
    else
        std::fprintf(stderr, "notify_bench: no namespaced cluster of 5: %s\n", unavailable.c_str());
    ok = MeasureCluster(Mode::Loopback, 5, "5_loopback", passed) && ok;
    ok = MeasureCluster(Mode::Loopback, 20, "20_loopback", passed) && ok;
    return ok ? 0 : 1;
}

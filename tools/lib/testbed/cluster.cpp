#include "testbed/cluster.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "testbed/cluster_net.h"
#include "testbed/each_node.h"
#include "testbed/loop_device.h"
#include "testbed/temp_file.h"

namespace testbed {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kEndLimit = std::chrono::seconds(10);

// Corosync's knet transport keeps about 2 MB of reassembly buffers for each
// peer in every member (64 members: some 200 MB a Corosync, 13 GB in all);
// beyond this many nodes the members talk plain UDP (udpu, about 22 MB each,
// and no knet pings to answer).
constexpr int kKnetMostNodes = 16;
bool KnetFits(int nodes) { return nodes <= kKnetMostNodes; }

// The memory a node is expected to take, in MiB: its Corosync (more with knet,
// which grows with the members) and its services.
long NodeMemory(int nodes, bool corosync) {
    const long services = 20;
    if (!corosync)
        return services;
    return services + (KnetFits(nodes) ? 70 + 2L * nodes : 25);
}

// MemAvailable of /proc/meminfo in MiB, -1 when unknown.
long AvailableMemory() {
    std::ifstream in("/proc/meminfo");
    for (std::string key; in >> key;) {
        long kib = 0;
        in >> kib;
        if (key == "MemAvailable:")
            return kib / 1024;
        in.ignore(1 << 10, '\n');
    }
    return -1;
}
constexpr auto kPoll = std::chrono::milliseconds(100);

std::string Address(const Cluster::Options &o, unsigned id) {
    return (o.mode == Cluster::Mode::Namespaced ? "198.18.0." : "127.0.1.") + std::to_string(id);
}

// Starts argv in the background, in a session of its own (so that it outlives
// its starter's terminal), with both output streams appended to `log`.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &log) {
    std::vector<std::string> args = argv;
    std::vector<char *> cargs;
    for (std::string &a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child `pid` up to `limit`; true when it ended.
bool Reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Tail(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

} // namespace

std::string FindProgram(const std::string &name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::string Cluster::NamespacesUnavailable(bool corosync) {
    if (geteuid() != 0)
        return "namespaced clusters need root (network namespaces, links, routes)";
    std::vector<std::string> programs = {"ip", "mount", "env"};
    if (corosync)
        programs.insert(programs.end(), {"corosync", "corosync-quorumtool"});
    for (const std::string &p : programs)
        if (FindProgram(p).empty())
            return "namespaced clusters need " + p + ", which is not installed";
    return "";
}

Cluster::Cluster(Options options) : options_(std::move(options)) {}

Cluster::~Cluster() {
    if (!kept_)
        TearDown();
}

bool Cluster::MakeFolder(std::string *why) {
    // A temporary folder is this cluster's whole; a given one only when made here.
    const bool temporary = options_.folder.empty();
    bool made = temporary;
    std::error_code ec;
    if (temporary) {
        folder_ = TempFolder() + "/tobjk-XXXXXX";
        if (mkdtemp(folder_.data()) == nullptr) {
            *why = "cannot make a folder from " + folder_;
            return false;
        }
    } else {
        folder_ = fs::absolute(options_.folder, ec).lexically_normal().string();
        while (folder_.size() > 1 && folder_.back() == '/')
            folder_.pop_back();
        made = !fs::exists(folder_, ec);
        if (!made && (!fs::is_directory(folder_, ec) || !fs::is_empty(folder_, ec))) {
            *why = folder_ + " is not an empty folder (give a new or empty one)";
            return false;
        }
        if (made && (!fs::create_directories(folder_, ec) || ec)) {
            *why = "cannot make " + folder_ + ": " + (ec ? ec.message() : "it is in the way");
            return false;
        }
    }
    if (!options_.record_file.empty() && !record_.Create(folder_ + "/" + options_.record_file, why)) {
        if (made)
            fs::remove(folder_, ec);
        return false;
    }
    if (temporary)
        record_.File(folder_);
    else if (made)
        record_.Folder(folder_);
    return true;
}

bool Cluster::Start(std::string *why) {
    if (options_.nodes < 1 || options_.nodes > kMaxNodes) {
        *why = "a cluster on this host has 1 to " + std::to_string(kMaxNodes) + " nodes";
        return false;
    }
    const bool corosync_nodes = options_.mode == Mode::Namespaced && options_.corosync;
    if (options_.mode == Mode::Namespaced) {
        if (const std::string missing = NamespacesUnavailable(options_.corosync); !missing.empty()) {
            *why = missing;
            return false;
        }
        if (options_.prefix.empty()) {
            *why = "a namespaced cluster needs a prefix for its names";
            return false;
        }
    }
    // A host run out of memory ends processes of its own choosing (its own
    // and others'): a cluster it can't hold is refused up front.
    const long needed = options_.nodes * NodeMemory(options_.nodes, corosync_nodes);
    if (const long available = AvailableMemory(); available >= 0 && needed > available) {
        *why = std::to_string(options_.nodes) + " nodes need about " + std::to_string(needed) +
               " MiB of memory; this host has " + std::to_string(available) + " MiB available";
        return false;
    }
    if (!MakeFolder(why))
        return false;
    // Where loop devices can't be attached (a container without
    // /dev/loop-control), the nodes share the image files.
    loop_devices_ = options_.mode == Mode::Namespaced && CanAttachLoopDevices();
    dir_ = folder_ + "/cluster";
    for (int i = 1; i <= options_.nodes; ++i) {
        ClusterNode node;
        node.id = static_cast<unsigned>(i);
        node.name = "node" + std::to_string(i);
        node.address = Address(options_, node.id);
        node.root = folder_ + "/" + node.name;
        if (options_.mode == Mode::Namespaced)
            node.netns = options_.prefix + "n" + std::to_string(i);
        nodes_.push_back(node);
        record_.Node(RecordedNode{node.id, node.name, node.address, node.netns, node.root});
    }
    if (options_.mode == Mode::Namespaced && (!StartNamespaces(why) || Interrupted(why)))
        return false;
    if (!MakeNodes(why) || Interrupted(why) || !AddSharedDisks(why) || Interrupted(why))
        return false;
    if (options_.mode == Mode::Loopback || !options_.corosync)
        return true;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (!WriteCorosyncConf(nodes_[i], why) || !StartCorosync(i, why))
            return false;
    const auto started = Clock::now();
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(options_.form_limit);
    const auto deadline = started + limit;
    if (!ForEachNode(nodes_.size(), [&](size_t i, std::string *failed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            return WaitForMembers(i, options_.nodes, std::max(left, std::chrono::milliseconds(0)), failed);
        }, why))
        return false;
    formation_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return true;
}

bool Cluster::Interrupted(std::string *why) const {
    const bool interrupted = options_.interrupted && options_.interrupted();
    if (interrupted)
        *why = "interrupted";
    return interrupted;
}

bool Cluster::StartNamespaces(std::string *why) {
    const std::string &prefix = options_.prefix;
    if (!net::HoldRoute(prefix, why))
        return false;
    record_.Route(prefix);
    // One run of ip makes the bridge, the namespaces and the veth pairs; each
    // is recorded before (the removal skips what is not there), so that a run
    // that stops half way leaves a true account.
    bridge_ = prefix + "b";
    record_.Link(bridge_);
    std::string batch = "link add " + bridge_ + " type bridge\nlink set " + bridge_ + " up\n";
    for (const ClusterNode &node : nodes_) {
        const std::string veth = prefix + "v" + std::to_string(node.id);
        record_.Namespace(node.netns);
        record_.Link(veth);
        batch += "netns add " + node.netns + "\nlink add " + veth + " type veth peer name eth0 netns " +
                 node.netns + "\nlink set " + veth + " master " + bridge_ + " up\n";
    }
    if (!net::Run({"ip", "-batch", "-"}, why, nullptr, batch))
        return false;
    // Inside each namespace: its address, and its links up.
    return ForEachNode(nodes_.size(), [this](size_t i, std::string *failed) {
        const ClusterNode &node = nodes_[i];
        return net::Run({"ip", "-n", node.netns, "-batch", "-"}, failed, nullptr,
                        "addr add " + node.address + "/15 dev eth0\nlink set eth0 up\nlink set lo up\n");
    }, why);
}

bool Cluster::MakeNodes(std::string *why) {
    record_.File(dir_);
    if (!net::Run({options_.tobj, "cluster", "init", dir_}, why))
        return false;
    const char *source = options_.mode == Mode::Namespaced ? "corosync" : "static";
    // One after another: the cluster folder numbers the nodes in the order
    // they join, and node i must be node i in every list (the static node
    // list, Corosync's nodelist, the hosts file).
    for (const ClusterNode &node : nodes_) {
        record_.File(node.root);
        if (!net::Run({options_.tobj, "--machine", node.root, "machine", "init", "--cluster", dir_,
                       "--address", node.address, "--name", node.name, "--cm-source", source,
                       "--hosts-only"},
                      why))
            return false;
        std::error_code ec;
        for (const char *sub : {"run", "log", "corosync"})
            fs::create_directories(node.root + "/" + sub, ec);
        if (ec) {
            *why = "cannot make the folders of " + node.root + ": " + ec.message();
            return false;
        }
    }
    return true;
}

std::vector<std::string> Cluster::SharedDiskPaths() const {
    std::vector<std::string> paths;
    for (const SharedDisk &disk : options_.shared_disks)
        paths.push_back(folder_ + "/" + disk.file);
    return paths;
}

bool Cluster::AddSharedDisks(std::string *why) {
    const std::vector<std::string> paths = SharedDiskPaths();
    for (size_t k = 0; k < paths.size(); ++k) {
        record_.File(paths[k]);
        const SharedDisk &disk = options_.shared_disks[k];
        if (!diskimage::WriteDiskImage(paths[k], disk.drives, disk.sector_size, why))
            return false;
    }
    return ForEachNode(nodes_.size(), [&](size_t i, std::string *failed) {
        for (size_t k = 0; k < paths.size(); ++k)
            if (!AddDisk(i, paths[k], SharedDiskNumber(i, k), options_.shared_disks[k].sector_size, failed))
                return false;
        return true;
    }, why);
}

bool Cluster::AddDisk(size_t i, const std::string &image, int number, uint32_t sector_size,
                      std::string *why) {
    ClusterNode &node = nodes_.at(i);
    NodeDisk disk{number, image, image};
    std::vector<std::string> add = {options_.tobj, "--machine", node.root, "machine", "add-disk",
                                    "--number", std::to_string(number)};
    if (loop_devices_) {
        // One attach at a time in this process: those side by side would
        // take the same free device and try again.
        static std::mutex attaching;
        const std::lock_guard<std::mutex> hold(attaching);
        if (!AttachLoopDevice(image, sector_size, &disk.path, why))
            return false;
        const std::string backing = LoopBackingFile(disk.path);
        record_.Loop(disk.path, backing.empty() ? image : backing);
        // A block device brings its own sector size.
    } else {
        add.insert(add.end(), {"--sector-size", std::to_string(sector_size)});
    }
    add.push_back(disk.path);
    if (!net::Run(add, why))
        return false;
    node.disks.push_back(disk);
    return true;
}

bool Cluster::WriteCorosyncConf(const ClusterNode &node, std::string *why) const {
    std::ostringstream conf;
    // One block a line: the parser refuses blocks written on one line.
    const bool knet = KnetFits(options_.nodes);
    // A dead node is seen within the 1 s token timeout; a lossy link (tests
    // drop a third of a node's packets) is not taken for a dead one: the token
    // is sent again every 100 ms within that second, and the link is called
    // down only after a second without an answer to its pings. With fewer
    // tries (4 tokens, half a second of pings) such a link breaks the ring
    // again and again, and on a busy host the membership then never settles
    // while the loss lasts: no member is quorate or hears its group.
    conf << "totem {\n  version: 2\n  cluster_name: " << options_.prefix << "\n  transport: "
         << (knet ? "knet" : "udpu") << "\n"
         << "  token: 1000\n  token_coefficient: 0\n  token_retransmits_before_loss_const: 10\n"
         << "  crypto_cipher: none\n  crypto_hash: none\n"
         << (knet ? "  interface {\n    linknumber: 0\n    knet_ping_interval: 100\n"
                    "    knet_ping_timeout: 1000\n  }\n"
                  : "")
         << "}\nnodelist {\n";
    for (const ClusterNode &n : nodes_)
        conf << "  node {\n    nodeid: " << n.id << "\n    name: " << n.name
             << "\n    ring0_addr: " << n.address << "\n  }\n";
    conf << "}\nquorum {\n  provider: corosync_votequorum\n}\n"
         << "logging {\n  to_logfile: yes\n  logfile: " << node.root << "/log/corosync.log\n"
         << "  to_stderr: no\n  to_syslog: no\n  timestamp: on\n}\n"
         << "system {\n  state_dir: " << node.root << "/corosync\n  sched_rr: no\n"
         << "  move_to_root_cgroup: no\n}\n";
    std::ofstream out(node.root + "/corosync.conf");
    out << conf.str();
    out.close();
    if (!out) {
        *why = "cannot write " + node.root + "/corosync.conf";
        return false;
    }
    return true;
}

bool Cluster::StartCorosync(size_t i, std::string *why) {
    ClusterNode &node = nodes_.at(i);
    if (node.netns.empty() || node.corosync > 0) {
        *why = node.name + (node.netns.empty() ? " has no namespace" : "'s Corosync runs already");
        return false;
    }
    // The lock /run/corosync.pid is fixed: each node gets its own /run, in the
    // mount namespace that `ip netns exec` makes for the command.
    const std::string script = "mount --bind " + node.root + "/run /run && exec " +
                               FindProgram("corosync") + " -f -c " + node.root + "/corosync.conf";
    node.corosync = Spawn({FindProgram("ip"), "netns", "exec", node.netns, FindProgram("sh"), "-c", script},
                          node.root + "/log/corosync.out");
    if (node.corosync < 0) {
        *why = "cannot start the Corosync of " + node.name;
        return false;
    }
    // When the cluster is torn down every member goes: none is left to leave
    // in order, and SIGTERM would cost each its second.
    record_.Process(node.corosync, "corosync of " + node.name, true);
    return true;
}

bool Cluster::EndCorosync(size_t i, bool gently, std::string *why) {
    ClusterNode &node = nodes_.at(i);
    if (node.corosync <= 0) {
        *why = node.name + "'s Corosync does not run";
        return false;
    }
    const pid_t pid = node.corosync;
    kill(pid, gently ? SIGTERM : SIGKILL);
    if (!Reap(pid, kEndLimit)) {
        kill(pid, SIGKILL);
        Reap(pid, kEndLimit);
    }
    node.corosync = -1;
    record_.ForgetProcess(pid);
    net::RemoveQbFiles(pid);
    return true;
}

bool Cluster::StopCorosync(size_t i, std::string *why) { return EndCorosync(i, true, why); }
bool Cluster::KillCorosync(size_t i, std::string *why) { return EndCorosync(i, false, why); }

ProgramRun Cluster::RunOn(size_t i, const std::vector<std::string> &argv, std::chrono::seconds limit,
                          const std::string &input) const {
    const ClusterNode &node = nodes_.at(i);
    std::vector<std::string> full;
    if (!node.netns.empty())
        full = {FindProgram("ip"), "netns", "exec", node.netns};
    full.push_back(FindProgram("env"));
    full.push_back("TOBJ_MACHINE=" + node.root);
    for (size_t a = 0; a < argv.size(); ++a)
        full.push_back(a == 0 && argv[0].find('/') == std::string::npos ? FindProgram(argv[0]) : argv[a]);
    return RunProgram(full, input, {}, limit);
}

ProgramRun Cluster::TobjOn(size_t i, const std::vector<std::string> &args, const std::string &input) const {
    std::vector<std::string> argv = {options_.tobj};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunOn(i, argv, std::chrono::seconds(60), input);
}

bool Cluster::TobjOk(size_t i, const std::vector<std::string> &args, std::string *why) const {
    const ProgramRun run = TobjOn(i, args);
    if (run.code == 0)
        return true;
    std::string command = "tobj";
    for (const std::string &a : args)
        command += " " + a;
    *why = "'" + command + "' on " + nodes_.at(i).name + " gave " + std::to_string(run.code) + ": " +
           run.out + run.err;
    return false;
}

void Cluster::Adopt(size_t i, pid_t pid, const std::string &what) {
    record_.Process(pid, what + " of " + nodes_.at(i).name);
}

int Cluster::Members(size_t i) const {
    const ProgramRun run = RunOn(i, {"corosync-quorumtool", "-s"}, std::chrono::seconds(5));
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Nodes:", 0) == 0)
            return std::atoi(line.substr(6).c_str());
    return -1;
}

bool Cluster::WaitForMembers(size_t i, int count, std::chrono::milliseconds limit,
                             std::string *why) const {
    const auto deadline = Clock::now() + limit;
    int seen = -1;
    do {
        seen = Members(i);
        if (seen == count)
            return true;
        if (Interrupted(why))
            return false;
        std::this_thread::sleep_for(kPoll);
    } while (Clock::now() < deadline);
    const ClusterNode &node = nodes_.at(i);
    *why = node.name + " sees " + std::to_string(seen) + " members, not " + std::to_string(count) +
           ", after " + std::to_string(limit.count()) + " ms; its Corosync log ends:\n" +
           Tail(node.root + "/log/corosync.log") + Tail(node.root + "/log/corosync.out");
    return false;
}

void Cluster::TearDown(bool keep_files) {
    // The record ends every process at once, each Corosync among them (one
    // by one, each would take its second to leave).
    for (ClusterNode &node : nodes_)
        node.corosync = -1;
    record_.Remove(keep_files);
}

} // namespace testbed

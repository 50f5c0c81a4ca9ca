// tobj demo: a whole cluster on this host for a few seconds. Nodes made by the
// cluster builder share two disks that each numbers its own way; node 1 names
// partitions and notifies the others, every node then reaches each partition
// by the same name; a node whose link manager was down catches up at its next
// boot. Everything made is torn down at the end, also when a step fails.
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testbed/cluster_net.h"
#include "testbed/each_node.h"
#include "tobj/cluster/cluster_up.h"
#include "tobj/demo/demo_disks.h"
#include "tobj/demo/demo_views.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

using testbed::Cluster;

// Where the demo's line goes in a partition: behind the first sector, which
// the library reads for a file system.
constexpr unsigned kLineOffset = 4096;

// The initial values are also the command line's defaults, since AddDemo binds its options
// directly to these fields.
struct DemoOptions {
    std::string dir;
    int nodes = 3;
    bool keep = false;
    bool loopback = false;
};

// The names node 1 gives, and the one given while a node's link manager is down.
const std::vector<DemoName> kNames = {{"db-data", 0, 0}, {"db-logs", 0, 1}, {"archive", 1, 0}};
// Disk and slot differ from those of all of kNames, so the late name goes to a partition that has
// none yet.
const DemoName kLateName = {"scratch", 1, 1};

// One run of the demo. The steps hand their results on through the members, so an object is good
// for one Run() and the steps depend on their order in Go().
class Demo {
public:
    explicit Demo(const DemoOptions &o) : o_(o), progress_(isatty(STDOUT_FILENO) != 0) {}

    // The one place where failure is handled: a step just returns false with *why, and the cluster
    // is torn down here. `made` is read before TearDown(), so the message tells what existed when
    // the step failed. cluster_ is still null if MakeCluster stopped before building it.
    int Run() {
        std::string why;
        if (!Go(&why)) {
            const bool made = cluster_ && !cluster_->record().entries().empty();
            if (cluster_)
                cluster_->TearDown();
            Complain("demo: " + OneLine(why) + (made ? "; everything it made is torn down" : ""));
            return kExitFailed;
        }
        return kExitOk;
    }

private:
    // A line of progress, on a terminal only.
    void Say(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (!progress_)
            return;
        std::va_list args;
        va_start(args, format);
        std::printf("demo: ");
        std::vprintf(format, args);
        std::printf("\n");
        std::fflush(stdout);
        va_end(args);
    }

    // Turns an interrupt into an ordinary failed step. Steps end with it or test it after long
    // work, so an interrupted run takes the same way through Run() and its tear-down.
    bool Going(std::string *why) const { return !Interrupted(why); }

    // The && chain stops at the first failure. Each step needs what came before: disks need the
    // cluster's folder, names need booted nodes, and CatchUp expects the names of NameOnNodeOne to
    // be in place.
    bool Go(std::string *why) {
        return MakeCluster(why) && StartNodes(why) && NameOnNodeOne(why) && ProveIt(why) &&
               CatchUp(why) && Finish(why);
    }

    bool MakeCluster(std::string *why) {
        Cluster::Options options;
        std::string mode_note;
        // An empty string means namespaces can be used; otherwise it holds the reason, which ends
        // up in the printed line about the loopback nodes.
        const std::string missing = Cluster::NamespacesUnavailable(true);
        if (!o_.loopback && missing.empty()) {
            options.mode = Cluster::Mode::Namespaced;
        } else {
            options.mode = Cluster::Mode::Loopback;
            mode_note = o_.loopback ? "--loopback" : "not namespaced: " + missing;
        }
        namespaced_ = options.mode == Cluster::Mode::Namespaced;
        options.nodes = o_.nodes;
        options.tobj = SelfPath();
        // The process id keeps demos running side by side apart: process 4711 names its things
        // td4711...
        options.prefix = "td" + std::to_string(getpid());
        options.folder = o_.dir;
        options.record_file = kClusterRecordFile;
        options.interrupted = [] { return Interrupted(); };
        // Done before cluster_ is set. On a clash Run() finds no cluster and tears nothing down,
        // so the namespaces and links that already bear the prefix are left alone.
        if (namespaced_ && (!testbed::net::NamespacesWith(options.prefix).empty() ||
                            !testbed::net::LinksWith(options.prefix).empty())) {
            *why = "namespaces or links named " + options.prefix +
                   "... exist already (an earlier cluster of a process with this pid); try again";
            return false;
        }
        Say("making the nodes%s", namespaced_ ? " and waiting for their Corosync membership" : "");
        cluster_ = std::make_unique<Cluster>(options);
        // cluster_ already owns the object when Start() runs, so a start that fails halfway is
        // still torn down by Run().
        if (!cluster_->Start(why) || !Going(why))
            return false;
        if (namespaced_)
            std::printf("%d nodes, each in a network namespace of its own (198.18.0.1 to 198.18.0.%d) "
                        "with Corosync, tobjnode and tobjmgr\n",
                        o_.nodes, o_.nodes);
        else
            std::printf("%d nodes on loopback addresses (127.0.1.1 to 127.0.1.%d) with the static node list, "
                        "tobjnode and tobjmgr (%s)\n",
                        o_.nodes, o_.nodes, mode_note.c_str());
        std::fflush(stdout);
        Say("nodes made in %s", cluster_->folder().c_str());
        return namespaced_ || SetAgentPort(*cluster_, why);
    }

    bool StartNodes(std::string *why) {
        Say("writing the shared disks with disk create");
        DemoDisks disks;
        // The disks are added to every node before the first agent is started below.
        if (!MakeDemoDisks(*cluster_, &disks, why) || !Going(why))
            return false;
        file_system_ = disks.file_system;
        std::printf("shared disks, %u raw logical drives and one %s drive each (formatted by %s):\n",
                    kDemoRawDrives, disks.file_system.c_str(), disks.formatter.c_str());
        for (size_t k = 0; k < disks.paths.size(); ++k) {
            std::string numbers;
            for (size_t i = 0; i < cluster_->nodes().size(); ++i) {
                // disks.at(k) is shared disk k because MakeDemoDisks adds them to each node in
                // that order; a node lacking one would throw here.
                const testbed::NodeDisk &disk = cluster_->node(i).disks.at(k);
                // A path other than the image's means the node reaches the image through a device
                // of its own, so that path is shown as well.
                numbers += std::string(i ? ", " : "") + cluster_->node(i).name + " PhysicalDrive" +
                           std::to_string(disk.number) + (disk.path == disk.image ? "" : " (" + disk.path + ")");
            }
            std::printf("  %s: %s\n", disks.paths[k].c_str(), numbers.c_str());
        }
        // Sized before the workers start: each one writes only its own element, and the vector
        // must not move while they do.
        at_boot_.resize(cluster_->nodes().size());
        Say("starting the %zu nodes, %zu at a time: tobjnode, machine boot, tobjmgr", cluster_->nodes().size(),
            std::min(cluster_->nodes().size(), testbed::NodeWorkers()));
        // As NT starts: the boot gives the raw drives letters, which the link
        // manager's first regeneration, at its start, takes away.
        if (!testbed::ForEachNode(cluster_->nodes().size(), [this](size_t i, std::string *failed) {
                // The view is read between boot and link manager on purpose. Earlier there would
                // be no letters to see, and later the raw partitions would have lost theirs,
                // leaving the tables nothing to compare with.
                return StartAgent(*cluster_, i, failed) && cluster_->TobjOk(i, {"machine", "boot"}, failed) &&
                       ReadNodeView(*cluster_, i, &at_boot_[i], failed) &&
                       StartLinkManager(*cluster_, i, failed) && Going(failed);
            }, why))
            return false;
        std::printf("every node booted: drive letters for its FAT, NTFS and raw type 6 partitions, as NT "
                    "gives them (%zu on node1)\n",
                    at_boot_[0].letters.size());
        return true;
    }

    // tobj name on node 1 with its notification pass; false unless the pass
    // reached every node.
    bool Name(const DemoName &name, std::string *why) {
        Say("naming %s on node1", name.name.c_str());
        // The command needs node 1's own number for the disk, so the demo's disk index is
        // translated for node 0, the index of node1.
        const testbed::ProgramRun run =
            cluster_->TobjOn(0, {"name", std::to_string(Cluster::SharedDiskNumber(0, name.disk)),
                                 std::to_string(name.slot), name.name, "--notify"});
        // With three nodes the output must hold "notification pass made over 3 nodes, 3
        // reachable". The match is on the exact words, so a change to that message must be made
        // here too. CatchUp relies on a node whose link manager is stopped still being counted as
        // reachable.
        const std::string all = std::to_string(cluster_->nodes().size());
        const std::string pass = "notification pass made over " + all + " nodes, " + all + " reachable";
        if (run.code != 0 || run.out.find(pass) == std::string::npos) {
            *why = "'tobj name ... " + name.name + " --notify' on node1 gave " + std::to_string(run.code) +
                   " without a pass over every node: " + run.out + run.err;
            return false;
        }
        return Going(why);
    }

    // Views are filled side by side, element i from node i. The vector may be one used before,
    // since ReadNodeView replaces the old content of an element.
    bool ReadViews(std::vector<NodeView> *views, std::string *why) const {
        views->resize(cluster_->nodes().size());
        return testbed::ForEachNode(views->size(), [&](size_t i, std::string *failed) {
            return ReadNodeView(*cluster_, i, &(*views)[i], failed);
        }, why);
    }

    // Whether every node but `skip` reaches each of `names`; else *why says where not.
    bool Converged(const std::vector<NodeView> &views, const std::vector<DemoName> &names, size_t skip,
                   std::string *why) const {
        // `skip` is a node index; the number of nodes, which no index equals, leaves nobody out.
        // The first miss ends the search, so *why names one node and one name.
        for (size_t i = 0; i < views.size(); ++i)
            for (const DemoName &name : names)
                if (i != skip && !Reaches(views, i, name)) {
                    *why = cluster_->node(i).name + " does not reach " + ExpectedPath(views, i, name) +
                           " by the name " + name.name;
                    return false;
                }
        return true;
    }

    // Names are given one after the other, each with a full pass, before any view is read. The
    // tables come before the Converged() test, so a failing run still shows which node reaches
    // what.
    bool NameOnNodeOne(std::string *why) {
        for (const DemoName &name : kNames)
            if (!Name(name, why))
                return false;
        std::vector<NodeView> now;
        if (!ReadViews(&now, why))
            return false;
        std::printf("\nnames given on node1, each followed by one notification pass; the device path each "
                    "reaches on every node:\n");
        PrintNameTable(*cluster_, kNames, at_boot_, now);
        std::printf("\ndrive letters gone: the library takes them from every raw partition, named or not; "
                    "the %s drives keep theirs\n",
                    file_system_.c_str());
        PrintLettersGone(*cluster_, at_boot_, now);
        return Converged(now, kNames, cluster_->nodes().size(), why);
    }

    // Writes on the first node and reads on the last. With at least two nodes these are different
    // ones, so the line has to travel through the shared disk.
    bool ProveIt(std::string *why) {
        const size_t last = cluster_->nodes().size() - 1;
        const DemoName &name = kNames.front();
        // The line end is part of the data; the two printf formats below have none of their own
        // and rely on it.
        const std::string line = "written on node1 through " + name.name + "\n";
        const std::string offset = std::to_string(kLineOffset);
        const testbed::ProgramRun wrote =
            cluster_->TobjOn(0, {"write", name.name, "--offset", offset}, line);
        // Asks for exactly the bytes written, so the output can be compared whole: for db-data the
        // line is 33 bytes long, at offsets 4096 to 4128.
        const testbed::ProgramRun read = cluster_->TobjOn(
            last, {"read", name.name, "--offset", offset, "--length", std::to_string(line.size())});
        std::printf("\nnode1: tobj write %s --offset %s   <- %s", name.name.c_str(), offset.c_str(), line.c_str());
        std::printf("%s: tobj read %s --offset %s --length %zu -> %s", cluster_->node(last).name.c_str(),
                    name.name.c_str(), offset.c_str(), line.size(), read.out.c_str());
        // Judged after both commands are printed, so what was really read is on the screen when
        // the comparison fails. Both error outputs go into *why, as either side can be the cause.
        if (wrote.code != 0 || read.code != 0 || read.out != line) {
            *why = "the line written through " + name.name + " on node1 is not read back on " +
                   cluster_->node(last).name + ": " + wrote.err + read.err;
            return false;
        }
        std::printf("the same line, by the same name, on %s's own device path %s\n",
                    cluster_->node(last).name.c_str(), ExpectedPath(at_boot_, last, name).c_str());
        return Going(why);
    }

    bool CatchUp(std::string *why) {
        // Node 2: never the namer, and a node in every cluster the demo makes.
        const size_t down = 1;
        const std::string &node = cluster_->node(down).name;
        Say("stopping %s's link manager", node.c_str());
        // The order matters: stopped first, the link manager misses the pass that Name() makes,
        // and this is the gap the node has to close later.
        if (!cluster_->TobjOk(down, {"mgr", "stop"}, why) || !Name(kLateName, why))
            return false;
        std::vector<DemoName> names = kNames;
        names.push_back(kLateName);
        std::vector<NodeView> now;
        // The stopped node is left out here; the others must have the three earlier names and the
        // late one.
        if (!ReadViews(&now, why) || !Converged(now, names, down, why))
            return false;
        std::printf("\n%s's link manager stopped, then %s named on node1: the others converged, %s has "
                    "not\n",
                    node.c_str(), kLateName.name.c_str(), node.c_str());
        PrintNameTable(*cluster_, names, at_boot_, now);
        // If the name were there already, the boot that follows would prove nothing about catching
        // up, so this counts as a failure whatever the link's target is.
        if (now[down].links.count(kLateName.name) != 0) {
            *why = node + " has " + kLateName.name + " though its link manager was stopped";
            return false;
        }
        Say("booting %s again: machine boot, regen, tobjmgr", node.c_str());
        // The views are read again only after the boot and the link manager's start, and this time
        // no node is skipped: the returning node must reach all four names.
        if (!BootNode(*cluster_, down, why) || !StartLinkManager(*cluster_, down, why) ||
            !ReadViews(&now, why) || !Converged(now, names, cluster_->nodes().size(), why))
            return false;
        std::printf("\n%s booted (machine boot, regen) with its link manager started again: it caught "
                    "up\n",
                    node.c_str());
        PrintNameTable(*cluster_, names, at_boot_, now);
        return Going(why);
    }

    // Cannot fail, hence the unnamed parameter; it has the shape of the other steps to fit the
    // chain in Go().
    bool Finish(std::string *) {
        const std::string dir = cluster_->folder();
        if (o_.keep) {
            // Returns ahead of TearDown(), and as the step succeeds Run() does not call it either.
            // The printed commands are then the way to use and remove the cluster.
            cluster_->Keep();
            std::printf("\nthe cluster keeps running; its files are in %s\n"
                        "run tobj on a node:  tobj cluster exec --dir %s 1 -- links\n"
                        "tear it all down:    tobj cluster down --dir %s\n",
                        dir.c_str(), dir.c_str(), dir.c_str());
            return true;
        }
        Say("tearing down");
        cluster_->TearDown();
        // UsesLoopDevices() is asked after TearDown(), so its answer must outlast the tear-down
        // for the message to be right.
        std::printf("\nall torn down: the nodes' processes ended%s%s, their files removed\n",
                    namespaced_ ? ", the namespaces, links and route removed" : "",
                    cluster_->UsesLoopDevices() ? ", the loop devices detached" : "");
        return true;
    }

    DemoOptions o_;
    bool progress_;
    // Set in MakeCluster from the chosen mode; Finish needs it again to tell what was removed.
    bool namespaced_ = false;
    // Null until MakeCluster has passed its check for names in use; the later steps use it without
    // testing.
    std::unique_ptr<Cluster> cluster_;
    // Element i is node i as it was after its first boot, before its link manager ran. It is not
    // read again when CatchUp boots a node, so the tables keep one fixed "before" side.
    std::vector<NodeView> at_boot_;
    std::string file_system_; // of the formatted drives
};

int RunDemo(const DemoOptions &o) {
    // Each line out as it is made, also into a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Comes before the Demo exists, so an interrupt during the very first step is already noticed
    // and leads to the tear-down.
    CatchInterrupts();
    return Demo(o).Run();
}

} // namespace

// The options are written at parse time, after this function has returned; the shared pointer held
// by the callback keeps them alive until then and for the run. The callback only stores the work
// in *chosen, which must therefore outlive parsing.
void AddDemo(CLI::App &cmd, Command *chosen) {
    auto o = std::make_shared<DemoOptions>();
    cmd.add_option("--dir", o->dir, "A new or empty folder for its files (default: a fresh temporary one)")
        ->type_name("DIR");
    // The lower bound of two is needed by the steps: CatchUp stops the node at index 1, and
    // ProveIt wants a last node other than the first.
    cmd.add_option("--nodes", o->nodes, "How many nodes, 2 to " + std::to_string(kMaxClusterNodes))
        ->capture_default_str()
        ->check(CLI::Range(2, kMaxClusterNodes));
    cmd.add_flag("--keep", o->keep, "Leave the cluster running at the end, and say how to use and remove it");
    cmd.add_flag("--loopback", o->loopback,
                 "Nodes on loopback addresses with the static node list, also as root");
    cmd.callback([chosen, o] { *chosen = Command{[o] { return RunDemo(*o); }, false, false}; });
}

} // namespace tobj

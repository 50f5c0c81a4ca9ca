/*
 * Finds out what each node sees by running tobj there with JSON output, and sets the results
 * against each other. ReadNodeView fills one view per node; ExpectedPath looks up in it where a
 * partition should be, and Reaches compares that with where the name leads. The printers put views
 * from boot beside later ones. Element i of each vector of views must belong to node i of the
 * cluster.
 */
#include "tobj/demo/demo_views.h"

#include <cstdio>

#include "tobj/output/output.h"

namespace tobj {
namespace {

// tobj ARGS --json on node i, parsed.
bool JsonOn(const testbed::Cluster &cluster, size_t i, const std::vector<std::string> &args, Json *json,
            std::string *why) {
    std::vector<std::string> all = args;
    all.push_back("--json");
    const testbed::ProgramRun run = cluster.TobjOn(i, all);
    *json = Json::parse(run.out, nullptr, false);
    // Parsing runs with exceptions off, so broken output arrives as a discarded value and is
    // reported like a failed command, with the raw text.
    if (run.code == 0 && !json->is_discarded())
        return true;
    *why = "'tobj " + args.front() + " --json' on " + cluster.node(i).name + " gave " + std::to_string(run.code) +
           ": " + run.out + run.err;
    return false;
}

// Searches the letters by target. The first match in the map's order wins, and "" means the path
// had no letter.
std::string LetterFor(const NodeView &view, const std::string &path) {
    for (const auto &[letter, target] : view.letters)
        if (target == path)
            return letter;
    return "";
}

// The words one blank apart, "-" for none.
std::string Words(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words)
        text += (text.empty() ? "" : " ") + w;
    return text.empty() ? "-" : text;
}

} // namespace

// The old view is replaced only once both commands have succeeded, so a failing command leaves it
// untouched.
bool ReadNodeView(const testbed::Cluster &cluster, size_t i, NodeView *view, std::string *why) {
    Json links, list;
    if (!JsonOn(cluster, i, {"links"}, &links, why) || !JsonOn(cluster, i, {"list"}, &list, why))
        return false;
    *view = NodeView{};
    for (const Json &link : links.value("links", Json::array())) {
        // A link without a target is dropped, so its name counts as missing on that node; of
        // several targets the first alone is kept.
        if (link.value("targets", Json::array()).empty())
            continue;
        const std::string name = link["name"].get<std::string>();
        const std::string target = link["targets"][0].get<std::string>();
        view->links[name] = target;
        // A drive letter goes into both maps, so `links` holds letters as well as names.
        if (link.value("drive_letter", false))
            view->letters[name] = target;
    }
    // Keyed by the disk number this node uses, which for the same shared disk may differ on
    // another node.
    for (const Json &disk : list.value("disks", Json::array()))
        for (const Json &slot : disk["slots"])
            view->paths[{disk["disk_number"].get<int>(), slot["slot"].get<unsigned>()}] =
                slot["device_path"].get<std::string>();
    return true;
}

// Translates the demo's disk index into node i's number before the lookup; "" when the node does
// not list that slot.
std::string ExpectedPath(const std::vector<NodeView> &views, size_t i, const DemoName &name) {
    const int disk = testbed::Cluster::SharedDiskNumber(i, name.disk);
    const auto found = views[i].paths.find({disk, name.slot});
    return found == views[i].paths.end() ? "" : found->second;
}

bool Reaches(const std::vector<NodeView> &views, size_t i, const DemoName &name) {
    const auto link = views[i].links.find(name.name);
    const std::string expected = ExpectedPath(views, i, name);
    // An empty expected path never counts as reached, even if the name exists.
    return link != views[i].links.end() && !expected.empty() && link->second == expected;
}

void PrintNameTable(const testbed::Cluster &cluster, const std::vector<DemoName> &names,
                    const std::vector<NodeView> &at_boot, const std::vector<NodeView> &now) {
    std::vector<std::string> header = {"NAME"};
    for (const testbed::ClusterNode &node : cluster.nodes())
        header.push_back(node.name);
    Table table(header);
    for (const DemoName &name : names) {
        std::vector<std::string> row = {name.name};
        for (size_t i = 0; i < now.size(); ++i) {
            const auto link = now[i].links.find(name.name);
            if (link == now[i].links.end()) {
                row.push_back("-");
                continue;
            }
            // The letter is found through the path: if E: led at boot to the path the name has
            // now, the cell ends in "(was E:)".
            const std::string letter = LetterFor(at_boot[i], link->second);
            row.push_back(link->second + (letter.empty() ? "" : " (was " + letter + ")") +
                          (Reaches(now, i, name) ? "" : " WRONG PARTITION"));
        }
        table.Add(row);
    }
    table.Print();
}

void PrintLettersGone(const testbed::Cluster &cluster, const std::vector<NodeView> &at_boot,
                      const std::vector<NodeView> &now) {
    Table table({"NODE", "DRIVE LETTERS GONE", "KEPT"});
    // at_boot needs an element for each one in `now`. A letter is kept if it still exists,
    // whatever it leads to.
    for (size_t i = 0; i < now.size(); ++i) {
        std::vector<std::string> gone, kept;
        for (const auto &[letter, target] : at_boot[i].letters)
            (now[i].letters.count(letter) != 0 ? kept : gone).push_back(letter);
        table.Add({cluster.node(i).name, Words(gone), Words(kept)});
    }
    table.Print();
}

} // namespace tobj

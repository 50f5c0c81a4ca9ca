// A node joining a cluster folder: checked against the nodes there, then added
// to the hosts file and the node list.
#include <sodium.h>

#include <filesystem>
#include <system_error>

#include "cluster/cluster_dir.h"
#include "tobjplat/node/hosts.h"

namespace tobjcluster {
namespace {

namespace fs = std::filesystem;

// Opens a cluster folder under its lock and adds a node to its hosts file and node list. Open must
// succeed first: it takes the lock before it reads, then loads the key, both texts, the parsed
// nodes and the agent port. Check works on those copies in memory to decide whether a name and
// address fit and which id they get. Add runs Check, writes only what is missing, and updates each
// copy after its file is written.
bool Names(const tobjplat::HostsEntry &entry, const std::string &name) {
    for (const std::string &n : entry.names)
        if (tobjplat::SameHostName(n, name))
            return true;
    return false;
}

// Whether a hosts entry's address is `address` (both as IPv4 values).
bool SameAddress(const tobjplat::HostsEntry &entry, const std::string &address) {
    uint32_t a = 0, b = 0;
    return tobjplat::ParseDottedQuad(entry.address, &a) && tobjplat::ParseDottedQuad(address, &b) &&
           a == b;
}

std::string Appended(const std::string &text, const std::string &line) {
    return text.empty() || text.back() == '\n' ? text + line : text + "\n" + line;
}

} // namespace

// sodium_memzero is used because a compiler may drop a plain memset of memory that is about to go
// away.
ClusterFolder::~ClusterFolder() { sodium_memzero(key_.data(), key_.size()); }

bool ClusterFolder::Open(const std::string &dir, std::string *why) {
    std::error_code ec;
    // The absolute path keeps later file accesses right even if the working directory changes.
    const fs::path canonical = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(canonical, ec)) {
        *why = "no cluster folder at " + dir + " (make one with 'tobj cluster init " + dir + "')";
        return false;
    }
    dir_ = canonical.string();
    // Locking comes before any read, so another holder of this lock can't change the files between
    // reading them here and writing them in Add.
    lock_ = std::make_unique<FolderLock>(dir_);
    if (!lock_->ok()) {
        *why = lock_->why();
        return false;
    }
    if (!fs::exists(path(kKeyFile), ec)) {
        *why = dir_ + " is no cluster folder: it has no " + kKeyFile + " (make one with 'tobj cluster init " + dir_ + "')";
        return false;
    }
    std::string conf;
    std::map<std::string, std::string> settings;
    // Stops at the first file that can't be read, so *why names that one.
    if (!ReadKeyFile(path(kKeyFile), &key_, why) || !ReadWholeFile(path(kHostsFile), &hosts_text_, why) ||
        !ReadWholeFile(path(kNodesFile), &nodes_text_, why) || !ReadWholeFile(path(kConfFile), &conf, why))
        return false;
    std::string line_why;
    if (!ParseNodeList(nodes_text_, &nodes_, &line_why)) {
        *why = path(kNodesFile) + ", " + line_why;
        return false;
    }
    if (!ParseConf(conf, &settings, &line_why) || !AgentPort(settings, &agent_port_, &line_why)) {
        *why = path(kConfFile) + ": " + line_why;
        return false;
    }
    return true;
}

// Passes when name and address are both new or already belong together; a name or address tied to
// a different partner fails. *id becomes the listed node's id or the next new one.
bool ClusterFolder::Check(const std::string &name, const std::string &address, unsigned *id,
                          std::string *why) const {
    unsigned next = 1;
    bool listed = false;
    for (const Node &node : nodes_) {
        const bool same_name = tobjplat::SameHostName(node.name, name);
        if (same_name && node.address != address) {
            *why = "the name " + name + " is node " + std::to_string(node.id) + " at " + node.address;
            return false;
        }
        if (!same_name && node.address == address) {
            *why = "the address " + address + " is node " + std::to_string(node.id) + " (" +
                   node.name + ")";
            return false;
        }
        if (same_name) {
            listed = true;
            *id = node.id;
        }
        // New ids go one past the highest, so gaps stay unused: ids 1 and 5 give 6, and an empty
        // list gives 1.
        next = node.id >= next ? node.id + 1 : next;
    }
    for (const tobjplat::HostsEntry &entry : tobjplat::ParseHosts(hosts_text_)) {
        const bool names = Names(entry, name);
        const bool at = SameAddress(entry, address);
        if (names != at) {
            *why = "line " + std::to_string(entry.line) + " of " + path(kHostsFile) + " gives " +
                   (names ? name + " the address " + entry.address
                          : entry.address + " to " + entry.names.front());
            return false;
        }
    }
    if (!listed)
        *id = next;
    return true;
}

// Adding the same name and address again succeeds and writes nothing, with both flags false.
bool ClusterFolder::Add(const std::string &name, const std::string &address, bool *added_host,
                        bool *added_node, std::string *why) {
    unsigned id = 0;
    if (!Check(name, address, &id, why))
        return false;
    *added_host = true;
    for (const tobjplat::HostsEntry &entry : tobjplat::ParseHosts(hosts_text_))
        if (Names(entry, name))
            *added_host = false;
    *added_node = true;
    // A new id is higher than every listed one, so finding the id here means that the node is
    // already listed.
    for (const Node &node : nodes_)
        if (node.id == id)
            *added_node = false;
    // The hosts file goes first. If the node list then can't be written, the host entry stays, and
    // a repeated Add finds it and writes only the node.
    if (*added_host) {
        const std::string text = Appended(hosts_text_, address + " " + name + "\n");
        if (!WriteFileAtomically(path(kHostsFile), text, 0644, why))
            return false;
        hosts_text_ = text;
    }
    if (*added_node) {
        const Node node{id, name, address};
        const std::string text = Appended(nodes_text_, NodeListLine(node));
        if (!WriteFileAtomically(path(kNodesFile), text, 0644, why))
            return false;
        // Changed only after the write succeeded, so the copies in memory match the files for the
        // next Check or Add.
        nodes_text_ = text;
        nodes_.push_back(node);
    }
    return true;
}

} // namespace tobjcluster

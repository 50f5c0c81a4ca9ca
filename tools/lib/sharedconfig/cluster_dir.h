// The cluster folder: what `tobj cluster init DIR` makes and what every node set
// up with `tobj machine init --cluster DIR` joins. Shared by the programs of the
// package that read it (the tool, the node agent, the cluster manager).
//
//   DIR/cluster.key   32 random bytes, mode 0600; never logged or printed
//   DIR/hosts         hosts(5) lines "ADDRESS NAME [ALIAS...]"
//   DIR/nodes         the static node list, "NODEID NAME ADDRESS" a line,
//                     node ids from 1 in the order the nodes joined
//   DIR/cluster.conf  "key=value" lines; agent_port (the agent's TCP port)
//   DIR/.lock         flock(2) target: every change of the shared files is made
//                     under an exclusive lock on it, by writing a temporary file
//                     in DIR and renaming it over the old one
//
// Nothing here throws: each call says what went wrong in *why.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sharedconfig {

inline constexpr const char *kKeyFile = "cluster.key";
inline constexpr const char *kHostsFile = "hosts";
inline constexpr const char *kNodesFile = "nodes";
inline constexpr const char *kConfFile = "cluster.conf";
inline constexpr const char *kLockFile = ".lock";

inline constexpr size_t kKeyBytes = 32;
using Key = std::array<uint8_t, kKeyBytes>;

inline constexpr const char *kAgentPortSetting = "agent_port";
inline constexpr uint16_t kDefaultAgentPort = 7445;

// A node name is NetBIOS-like, so that it can be a computer name: 1 to 15
// letters, digits or '-'. Names compare without regard to ASCII case.
inline constexpr size_t kMaxNodeNameLength = 15;
bool ValidNodeName(std::string_view name);

// A node address: a unicast IPv4 address in strict dotted-decimal form (not
// 0.x.x.x, not multicast or above).
bool ValidNodeAddress(std::string_view address);

struct Node {
    unsigned id = 0;
    std::string name;
    std::string address;
};

// The lines of DIR/nodes ("#" comments and blank lines are skipped). False with
// *why ("line N: ...") for a malformed line, a bad name or address, or an id
// given twice.
bool ParseNodeList(std::string_view text, std::vector<Node> *nodes, std::string *why);
std::string NodeListLine(const Node &node); // "ID NAME ADDRESS\n"

// The settings of DIR/cluster.conf. False with *why ("line N: ...") for a line
// that is not key=value or a key given twice.
bool ParseConf(std::string_view text, std::map<std::string, std::string> *settings,
               std::string *why);
// agent_port of the settings (kDefaultAgentPort when absent); false with *why
// when it is not a port number from 1 to 65535.
bool AgentPort(const std::map<std::string, std::string> &settings, uint16_t *port,
               std::string *why);

// Whole-file reads and writes. WriteFileAtomically writes a temporary file
// beside `path`, gives it `mode` (whatever the umask), syncs it and renames it
// over `path`: a reader sees the old file or the new one, never a part.
bool ReadWholeFile(const std::string &path, std::string *text, std::string *why);
bool WriteFileAtomically(const std::string &path, std::string_view content, mode_t mode,
                         std::string *why);

// A cluster key file: exactly kKeyBytes bytes.
bool ReadKeyFile(const std::string &path, Key *key, std::string *why);

// The exclusive lock on DIR/.lock, held for the object's life.
class FolderLock {
public:
    explicit FolderLock(const std::string &dir);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &why() const { return why_; }

private:
    int fd_ = -1;
    std::string why_;
};

// `tobj cluster init DIR`: a new folder, or a complete one left as it is.
struct InitOutcome {
    bool ok = false;
    bool changed = false; // false: the folder was complete already
    std::string why;      // the reason when !ok
};
InitOutcome InitCluster(const std::string &dir, uint16_t agent_port);

// A complete cluster folder, read under its lock, which it holds until it is
// destroyed: the node set-up checks a node against it, sets the node up and then
// adds it, with no other change in between.
class ClusterFolder {
public:
    ClusterFolder() = default;
    ~ClusterFolder(); // wipes the key
    ClusterFolder(const ClusterFolder &) = delete;
    ClusterFolder &operator=(const ClusterFolder &) = delete;

    // False with *why when the folder is not a complete cluster folder (a file
    // missing, a key of the wrong size, a malformed node list or setting).
    bool Open(const std::string &dir, std::string *why);

    const std::string &dir() const { return dir_; } // absolute, canonical
    const Key &key() const { return key_; }
    uint16_t agent_port() const { return agent_port_; }
    const std::vector<Node> &nodes() const { return nodes_; }
    std::string path(const char *file) const { return dir_ + "/" + file; }

    // Whether NAME at ADDRESS may join: false with *why when the name or the
    // address is another node's, in the node list or in the hosts file.
    // *id is the node's id: its own when it is listed already, else the next.
    bool Check(const std::string &name, const std::string &address, unsigned *id,
               std::string *why) const;

    // Adds what is missing of the node to the hosts file and the node list (after
    // a successful Check). *added_host / *added_node say what was written.
    bool Add(const std::string &name, const std::string &address, bool *added_host,
             bool *added_node, std::string *why);

private:
    std::unique_ptr<FolderLock> lock_;
    std::string dir_;
    Key key_{};
    uint16_t agent_port_ = kDefaultAgentPort;
    std::string hosts_text_;
    std::string nodes_text_;
    std::vector<Node> nodes_;
};

} // namespace sharedconfig

// The cluster manager library's inside: where its membership comes from (the
// node's own registry says), and the snapshot of the membership that a context
// holds from its set-up to its deletion.
#pragma once

// Plain C++: the Corosync side includes the system's socket headers, which the
// platform's <windows.h> stands beside only in files of their own.
#include <cstdint>
#include <string>
#include <vector>

namespace tobjcm {

using DWORD = uint32_t;

// The largest number of nodes: what Corosync's membership can hold
// (PROCESSOR_COUNT_MAX of corosync/corodefs.h).
inline constexpr DWORD kMaxNodes = 384;
// A node name's buffer (CM_TEXT_SIZE of the contract), its zero included.
inline constexpr DWORD kNameSize = 256;

// The cluster manager's own key and the node's network key, under HKLM.
inline constexpr char kOwnKey[] = "SOFTWARE\\tobjplat\\ClusterManager";
inline constexpr char kNetworkKey[] = "SOFTWARE\\tobjplat\\Network";

// Error categories of CMERRINFO.cat.
enum Category : DWORD {
    kCatArgument = 1,   // a caller's argument (null, too small, unknown node)
    kCatConfig = 2,     // the node's configuration (registry, node list file)
    kCatMembership = 3, // the membership source (Corosync)
};

// Why a step failed: what CMERRINFO receives.
struct Cause {
    Category cat = kCatMembership;
    std::string loc;
    std::string other;
    DWORD osCode = 0;
};

struct Member {
    DWORD id = 0;
    std::string name;
};

struct Membership {
    DWORD local = 0;
    bool hasLocal = false;
    std::string noLocal; // why hasLocal is false
    std::vector<Member> members;
};

enum class Source { Corosync, Static };

struct Config {
    Source source = Source::Corosync;
    std::string nodeList; // the static source's file
    std::string address;  // this node's address
};

// The configuration of this node's registry; false with *why when it can't
// be read or names an unknown source.
bool ReadConfig(Config *config, Cause *why);

// The membership from Corosync, each query bounded in time.
bool ReadCorosyncMembership(Membership *out, Cause *why);

// The membership of the static node list file: every entry is a member, the
// local node the one whose address is config.address.
bool ReadStaticMembership(const Config &config, Membership *out, Cause *why);

// Parses the static node list text (lines "NODEID NAME ADDRESS"; blank lines
// and lines starting with "#" are skipped).
bool ParseNodeList(const std::string &text, const std::string &file, const std::string &address,
                   Membership *out, Cause *why);

} // namespace tobjcm

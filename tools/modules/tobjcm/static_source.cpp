// The static membership: every node of the cluster's node list file.
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include <windows.h>

#include "cm_private.h"

namespace tobjcm {

// Turns the node list file into a Membership. ReadStaticMembership reads the whole file into a
// string, and ParseNodeList makes one member of each line and marks as local the node whose
// address equals the configured one. Blank lines and lines starting with # are skipped. The first
// bad line ends the parse with false and a Cause naming file and line, and members read before it
// stay in *out. A list without this node's address still succeeds: hasLocal stays false and
// noLocal says why.
bool ParseNodeList(const std::string &text, const std::string &file, const std::string &address,
                   Membership *out, Cause *why) {
    std::istringstream lines(text);
    std::string line;
    std::set<tobjcm::DWORD> ids;
    *out = Membership{};
    for (unsigned number = 1; std::getline(lines, line); ++number) {
        std::istringstream fields(line);
        std::string id;
        std::string name;
        std::string addr;
        std::string extra;
        if (!(fields >> id) || id[0] == '#')
            continue;
        const auto bad = [&](const std::string &what) {
            *why = Cause{kCatConfig, "static",
                         file + " line " + std::to_string(number) + ": " + what,
                         ERROR_INVALID_DATA};
            return false;
        };
        if (!(fields >> name >> addr) || (fields >> extra))
            return bad("not \"NODEID NAME ADDRESS\"");
        // The length and digit tests come first because stoull throws on text without digits or on
        // overflow; ten digits, at most 9999999999, always fit its 64 bits.
        if (id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(id) == 0 || std::stoull(id) > 0x7fffffffu)
            return bad("node id \"" + id + "\" is not a number from 1 to 2147483647");
        if (name.size() >= kNameSize)
            return bad("the name is longer than 255 characters");
        const DWORD node = static_cast<DWORD>(std::stoull(id));
        // Compared as numbers, so "7" and "007" count as the same node.
        if (!ids.insert(node).second)
            return bad("node id " + id + " stands twice");
        if (out->members.size() == kMaxNodes)
            return bad("more than " + std::to_string(kMaxNodes) + " nodes");
        out->members.push_back(Member{node, name});
        if (addr == address && !out->hasLocal) {
            out->local = node;
            out->hasLocal = true;
        }
    }
    if (!out->hasLocal)
        out->noLocal = "no node of " + file + " has this node's address " + address;
    return true;
}

bool ReadStaticMembership(const Config &config, Membership *out, Cause *why) {
    std::ifstream in(config.nodeList);
    if (!in) {
        // Saved at once, since building the message below can change errno.
        const int err = errno;
        *why = Cause{kCatConfig, "static", "can't read the node list " + config.nodeList,
                     err == ENOENT ? DWORD(ERROR_FILE_NOT_FOUND) : DWORD(ERROR_ACCESS_DENIED)};
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseNodeList(text.str(), config.nodeList, config.address, out, why);
}

} // namespace tobjcm

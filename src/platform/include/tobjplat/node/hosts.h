/*
 * Hosts files of the platform layer, in plain C++ for the platform's own name
 * lookup (gethostbyname, tobjplat/winsock.h) and for the tools that write a
 * cluster's hosts file: one parser, so that what a tool writes is what a node
 * resolves.
 *
 * Syntax (hosts(5)): one entry a line, "ADDRESS NAME [ALIAS...]", fields
 * separated by blanks or tabs; "#" starts a comment up to the line's end;
 * blank lines and lines of an address alone are skipped. The parser keeps every
 * line that has an address and a name, whatever its address is; callers that
 * want IPv4 entries check the address with ParseDottedQuad.
 *
 * No call throws or keeps state; all may be made from any thread.
 */
#ifndef TOBJPLAT_HOSTS_H
#define TOBJPLAT_HOSTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tobjplat/win32/base.h"

namespace tobjplat {

// The node's network settings: the key under HKEY_LOCAL_MACHINE that the
// platform's name lookup reads at each call.
inline constexpr const char *kNetworkKey = "SOFTWARE\\tobjplat\\Network";
// REG_SZ: the path of the hosts file that names resolve through first.
inline constexpr const char *kHostsFileValue = "HostsFile";
// REG_DWORD: 0 keeps lookups to the hosts file and dotted addresses (no query
// of the system resolver, so no DNS traffic); absent or any other number lets
// names that the hosts file lacks go to the system resolver.
inline constexpr const char *kUseSystemResolverValue = "UseSystemResolver";

// One line of a text of blank-separated fields with "#" comments (the syntax
// of hosts files, also used by other lists of the package).
struct FieldLine {
    size_t line = 0; // 1 for the text's first line
    std::vector<std::string> fields;
};

// The lines of `text` that hold a field, with their fields, in order.
TOBJPLAT_VISIBLE std::vector<FieldLine> SplitFieldLines(std::string_view text);

struct HostsEntry {
    size_t line = 0;                // 1 for the file's first line
    std::string address;            // as written
    std::vector<std::string> names; // the canonical name first, then the aliases
};

// The entries of a hosts file's text, in file order.
TOBJPLAT_VISIBLE std::vector<HostsEntry> ParseHosts(std::string_view text);

// A strict dotted-decimal IPv4 address: four decimal parts of 0 to 255, no
// leading zeros (so that no reader takes one for octal), nothing else. *address
// gets the four bytes in network order (the first part in the lowest byte of
// memory). False, *address untouched, for anything else.
TOBJPLAT_VISIBLE bool ParseDottedQuad(std::string_view text, uint32_t *address);

// Host names compare without regard to the case of ASCII letters.
TOBJPLAT_VISIBLE bool SameHostName(std::string_view a, std::string_view b);

} // namespace tobjplat

#endif

// Peer bytes for the agent's log lines.
#include "agent_log.h"

#include <cstdio>

namespace tobjnode {

// `max` limits the input bytes, not the result: each may grow to four characters, as a newline
// becomes \x0a. A backslash is escaped too, so shown escapes stay unambiguous.
std::string Printable(const std::string &text, size_t max) {
    std::string shown;
    for (const char c : text.substr(0, max)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            shown += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            shown += hex;
        }
    }
    return text.size() > max ? shown + "..." : shown;
}

} // namespace tobjnode

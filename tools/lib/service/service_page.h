// What the man pages of the node's services (tobjnode, tobjmgr) share: their
// synopsis, options, exit status and environment, and how they start and stop.
#pragma once

#include <string>

#include "manpage/man_page.h"

namespace tobjservice {

struct ServiceText {
    std::string summary;     // the NAME line
    std::string description; // what it serves, in paragraphs
    std::string ready_when;  // "once it listens"
    std::string started_by;  // "tobj node start"
};

// The page of the service program `app` (named by its app); the caller adds
// its files, examples and see-also.
manpage::Page ServicePage(const CLI::App &app, const ServiceText &text);

} // namespace tobjservice

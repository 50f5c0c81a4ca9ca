// The link manager's man page: its options from its command line, the rest
// written.
#pragma once

#include "manpage/man_page.h"

namespace tobjmgr {

manpage::Page ManPage(const CLI::App &app);

} // namespace tobjmgr

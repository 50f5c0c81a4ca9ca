// What the Windows Sockets calls of the layer share.
#pragma once

#include "tobjplat/base.h"

namespace tobjplat::winsock {

// Whether the process's start-up count is above 0.
bool Started();

// The address of `text` in the forms of inet_addr (network order); false for
// anything else. Unlike inet_addr it tells 255.255.255.255 from a failure.
bool ParseAddress(const char *text, DWORD *address);

} // namespace tobjplat::winsock

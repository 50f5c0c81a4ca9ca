// What the Windows Sockets calls of the layer share.
#pragma once

#include <cstdint>
#include <string>

#include "tobjplat/win32/base.h"

namespace tobjplat::winsock {

// Whether the process's start-up count is above 0.
bool Started();

// The address of `text` in the forms of inet_addr (network order); false for
// anything else. Unlike inet_addr it tells 255.255.255.255 from a failure.
bool ParseAddress(const char *text, DWORD *address);

// The first IPv4 address (network order) of `name` as gethostbyname finds it,
// for the platform's own calls that reach other nodes: no start-up needed and
// no thread buffer touched. A Windows Sockets error code when there is none.
DWORD LookupFirstAddress(const std::string &name, uint32_t *address);

} // namespace tobjplat::winsock

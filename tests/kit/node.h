// A fresh node for a test or a benchmark, without GoogleTest: a new machine root
// in the folder for temporary files, TOBJ_MACHINE pointing at it, the node made,
// and the running program linked into <root>/bin so that the library's log of
// the program lands in <root>/bin/<program>.log.
#pragma once

#include <cstdint>
#include <string>

#include "testbed/temp_file.h"

namespace kit {

// $TMPDIR, or /tmp when it is unset or empty.
using testbed::TempFolder;

// The real path of the running executable ("" when it can't be read).
std::string RunningExecutable();

// Makes the node in a new folder <TempFolder()>/<stem>-XXXXXX. *root is the folder
// once it exists, also when a later step fails (so the caller can keep or remove
// it); false with *why set when a step fails.
bool MakeNode(const std::string &stem, std::string *root, std::string *why);

// A TCP port for the agents of a loopback cluster, so that the clusters of
// concurrent processes never meet: held by no socket of any address now, and
// below the ports that the kernel hands out to connections (every client binds
// its node's address, so such a port may be taken on 127.0.1.x at any moment).
// 0 when none is found.
uint16_t FreePort();

} // namespace kit

// The cluster key as a node keeps it: <root>/cluster.key, exactly 32 bytes.
#pragma once

#include <string>

#include "agentwire/secure.h"
#include "tobjplat/win32/base.h"

namespace tobjplat::net {

struct KeyFile {
    ClusterKey key;
    bool private_to_owner = false; // no right for the group or others
};

// Reads the key at `path`. ERROR_FILE_NOT_FOUND: no such file; ERROR_INVALID_DATA:
// not exactly 32 bytes (or not a regular file); other codes from the file's open
// or read. The key itself never appears in *why.
DWORD LoadKeyFile(const std::string &path, KeyFile *file, std::string *why);

} // namespace tobjplat::net

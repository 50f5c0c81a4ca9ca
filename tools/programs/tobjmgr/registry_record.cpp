/*
 * Stores the figures of one pass as three numbers under a machine-wide registry key, which is
 * created if it is missing. Each write runs only when the one before it succeeded, and the first
 * error ends up in a single log line.
 */
#include "registry_record.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "sharedconfig/node_registry.h"

namespace tobjmgr {
namespace {

// The low 32 bits: a REG_DWORD.
LONG SetNumber(HKEY key, const char *name, uint64_t value) {
    // Larger values wrap: 4294967297 is stored as 1.
    const DWORD word = static_cast<DWORD>(value);
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&word), sizeof word);
}

} // namespace

void RecordPassInRegistry(uint64_t number, const PassResult &result, size_t connections,
                          tobjservice::ServiceLog &log) {
    HKEY key = nullptr;
    LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, sharedconfig::kLinkManagerKey, 0, nullptr, 0,
                                 KEY_WRITE, nullptr, &key, nullptr);
    if (error == ERROR_SUCCESS) {
        // The number last: a reader that sees it changed sees the rest of its pass.
        error = SetNumber(key, sharedconfig::kLastLinksValue, result.links);
        if (error == ERROR_SUCCESS)
            error = SetNumber(key, sharedconfig::kLastConnectionsValue, connections);
        // When an earlier write failed, the old number stays, so a half-written record does not
        // announce itself as a new pass.
        if (error == ERROR_SUCCESS)
            error = SetNumber(key, sharedconfig::kRegenerationsValue, number);
        RegCloseKey(key);
    }
    if (error != ERROR_SUCCESS)
        log.Line("cannot record regeneration " + std::to_string(number) + " in the registry (error " +
                 std::to_string(error) + ")");
}

} // namespace tobjmgr

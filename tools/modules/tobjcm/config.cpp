// The cluster manager's configuration, read from the node's registry through
// the platform's Reg* calls.
#include <cstring>

#include <windows.h>

#include "cm_private.h"

namespace tobjcm {
namespace {

// The REG_SZ value `name` of `key`: true with *text set; false when it is
// missing (*missing true) or can't be read as text (*why).
bool ReadText(const char *key, const char *name, std::string *text, bool *missing, Cause *why) {
    *missing = false;
    HKEY handle = nullptr;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle);
    char buffer[1024] = {};
    DWORD type = REG_NONE;
    // One byte less than the buffer, so the text ends in a zero even when the stored value has
    // none. A longer value fails with an error and is reported, not cut short.
    DWORD size = sizeof buffer - 1;
    if (error == ERROR_SUCCESS) {
        error = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer),
                                 &size);
        RegCloseKey(handle);
    }
    // A missing key and a missing value give the same code. *why is left alone here, so the caller
    // decides whether absence is an error.
    if (error == ERROR_FILE_NOT_FOUND) {
        *missing = true;
        return false;
    }
    if (error == ERROR_SUCCESS && type != REG_SZ)
        error = ERROR_INVALID_DATA;
    if (error != ERROR_SUCCESS) {
        *why = Cause{kCatConfig, "registry",
                     "can't read HKLM\\" + std::string(key) + " value " + name, DWORD(error)};
        return false;
    }
    *text = std::string(buffer, strnlen(buffer, size));
    return true;
}

} // namespace

bool ReadConfig(Config *config, Cause *why) {
    bool missing = false;
    std::string source;
    // False without `missing` is a real read error, with *why already filled in.
    if (!ReadText(kOwnKey, "Source", &source, &missing, why) && !missing)
        return false;
    // Corosync is the default, and nodeList and address are left untouched for it. The comparison
    // is exact: "Corosync" would be refused below.
    if (missing || source == "corosync") {
        config->source = Source::Corosync;
        return true;
    }
    if (source != "static") {
        *why = Cause{kCatConfig, "registry",
                     "unknown Source \"" + source + "\" in HKLM\\" + kOwnKey +
                         " (\"corosync\" or \"static\")",
                     ERROR_INVALID_DATA};
        return false;
    }
    config->source = Source::Static;
    // For the static source both values are required, so a missing one becomes an error here.
    if (!ReadText(kOwnKey, "NodeList", &config->nodeList, &missing, why)) {
        if (missing)
            *why = Cause{kCatConfig, "registry",
                         std::string("the static source has no NodeList in HKLM\\") + kOwnKey,
                         ERROR_FILE_NOT_FOUND};
        return false;
    }
    // The address picks out the local node among the entries of the list.
    if (!ReadText(kNetworkKey, "Address", &config->address, &missing, why)) {
        if (missing)
            *why = Cause{kCatConfig, "registry",
                         std::string("this node has no Address in HKLM\\") + kNetworkKey,
                         ERROR_FILE_NOT_FOUND};
        return false;
    }
    return true;
}

} // namespace tobjcm

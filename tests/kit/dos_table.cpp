#include "kit/dos_table.h"

#include <windows.h>

#include <cstring>

namespace kit {
namespace {

// A buffer large enough for any table of the tests.
constexpr DWORD kListBytes = 1u << 20;

} // namespace

std::vector<std::string> DosQuery(const char *name) {
    std::vector<char> list(kListBytes);
    std::vector<std::string> strings;
    if (QueryDosDeviceA(name, list.data(), kListBytes) == 0)
        return strings;
    for (const char *s = list.data(); *s != '\0'; s += std::strlen(s) + 1)
        strings.emplace_back(s);
    return strings;
}

std::vector<std::string> DosTargets(const std::string &name) { return DosQuery(name.c_str()); }

std::vector<std::string> DosNames() { return DosQuery(nullptr); }

} // namespace kit

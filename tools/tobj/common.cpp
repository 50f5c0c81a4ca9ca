// Disk arguments and messages shared by the command groups.
#include <cctype>
#include <cstdio>
#include <string>

#include "tobj.h"

namespace tobj {

// Turns a disk argument, such as PhysicalDrive3 in any letter case or a bare 3, into its number,
// with -1 for anything else. The command-line validator runs the same parser, so what it lets
// through also parses later.
int ParseDiskArg(const std::string &arg) {
    static const std::string kPrefix = "physicaldrive";
    size_t digits = 0;
    if (arg.size() > kPrefix.size()) {
        bool prefix = true;
        for (size_t i = 0; i < kPrefix.size(); ++i)
            prefix = prefix && std::tolower(static_cast<unsigned char>(arg[i])) == kPrefix[i];
        if (prefix)
            digits = kPrefix.size();
    }
    // An empty argument and the bare prefix both end here. Nine digits at most keep the number
    // within int, as 999999999 still fits.
    if (digits == arg.size() || arg.size() - digits > 9)
        return -1;
    int number = 0;
    for (size_t i = digits; i < arg.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(arg[i])))
            return -1;
        number = number * 10 + (arg[i] - '0');
    }
    return number;
}

std::string DiskName(int number) { return "PhysicalDrive" + std::to_string(number); }

CLI::Validator DiskArgCheck() {
    return CLI::Validator(
        [](std::string &arg) {
            return ParseDiskArg(arg) < 0 ? "not a disk: " + arg + " (give PhysicalDrive<n> or <n>)"
                                         : std::string();
        },
        "DISK", "disk");
}

void Complain(const std::string &text) { std::fprintf(stderr, "tobj: %s\n", text.c_str()); }

} // namespace tobj

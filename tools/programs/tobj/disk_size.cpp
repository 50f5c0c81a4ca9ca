/*
 * Turns a typed size with an optional binary suffix into bytes, and bytes back into text, both
 * from one table of units. The option check runs the parser and swaps the argument for plain
 * digits.
 */
#include "tobj/disk_size.h"

#include <cctype>

#include "tobj/tobj.h"

namespace tobj {
namespace {

// Far above any disk, and low enough that the digits never overflow.
constexpr uint64_t kMaxSize = uint64_t{1} << 60;

struct Unit {
    char suffix;
    const char *name;
    unsigned shift;
};
// Largest first, since SizeText takes the first unit that divides the value: 1073741824 becomes "1
// GiB", not "1024 MiB".
constexpr Unit kUnits[] = {{'G', "GiB", 30}, {'M', "MiB", 20}, {'K', "KiB", 10}};

} // namespace

bool ParseSize(const std::string &text, uint64_t *bytes) {
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty() && std::isalpha(static_cast<unsigned char>(digits.back()))) {
        const char suffix = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
        bool known = false;
        for (const Unit &u : kUnits)
            if (u.suffix == suffix) {
                shift = u.shift;
                known = true;
            }
        if (!known)
            return false;
        digits.pop_back();
    }
    uint64_t value = 0;
    // The limit shrinks with the shift so that value << shift stays within kMaxSize: for G it is
    // 2^60 >> 30 = 2^30.
    if (!ParseNumber(digits, kMaxSize >> shift, &value))
        return false;
    *bytes = value << shift;
    return true;
}

CLI::Validator SizeCheck(uint64_t max, const std::string &what) {
    return CLI::Validator(
        [max, what](std::string &arg) {
            uint64_t bytes = 0;
            if (!ParseSize(arg, &bytes) || bytes > max)
                return arg + " is not " + what + " (bytes, or a number with K, M or G; at most " +
                       std::to_string(max) + ")";
            arg = std::to_string(bytes);
            return std::string();
        },
        "SIZE", "size");
}

std::string SizeText(uint64_t bytes) {
    for (const Unit &u : kUnits) {
        const uint64_t unit = uint64_t{1} << u.shift;
        // Zero is a multiple of every unit, so the first test is what keeps it as "0 bytes".
        if (bytes >= unit && bytes % unit == 0)
            return std::to_string(bytes / unit) + " " + u.name;
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace tobj

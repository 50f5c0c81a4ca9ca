// Disk arguments, numbers and messages shared by the verbs.
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "tobj/tobj.h"

namespace tobj {
namespace {

// What the platform's codes mean to an administrator, for the codes a node's
// calls give.
struct ErrorMeaning {
    DWORD code;
    const char *text;
};
constexpr ErrorMeaning kMeanings[] = {
    {ERROR_FILE_NOT_FOUND, "not found"},
    {ERROR_PATH_NOT_FOUND, "path not found"},
    {ERROR_ACCESS_DENIED, "access denied"},
    {ERROR_WRITE_PROTECT, "the device is read-only"},
    {ERROR_NOT_READY, "the device is not ready (no medium)"},
    {ERROR_SHARING_VIOLATION, "in use"},
    {ERROR_NOT_SUPPORTED, "not supported"},
    {ERROR_BAD_NETPATH, "the network path was not found (no agent answers there)"},
    {ERROR_UNEXP_NET_ERR, "an unexpected network error occurred"},
    {ERROR_BAD_NET_NAME, "the network name cannot be found"},
    {ERROR_INVALID_NAME, "the name is not valid"},
    {ERROR_INVALID_PARAMETER, "invalid parameter"},
    {ERROR_BUSY, "the node is busy"},
    {ERROR_FILENAME_EXCED_RANGE, "name too long"},
    {ERROR_IO_DEVICE, "I/O error"},
    {ERROR_DISK_CORRUPT, "the disk structure is corrupt"},
};

} // namespace

// Accepts plain decimal digits only, so a sign, a blank or a 0x prefix is refused. *value is
// written on success alone; a caller's number stays as it was when the text is bad.
bool ParseNumber(const std::string &text, uint64_t max, uint64_t *value) {
    if (text.empty())
        return false;
    uint64_t number = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, not once at the end: with max 99, "1000" stops at 100. The
        // early stop also keeps a long run of digits from wrapping, provided max * 10 + 9 fits in
        // 64 bits.
        if (number > max)
            return false;
    }
    *value = number;
    return true;
}

// Gives the disk number, or -1 for text that names none. "PHYSICALDRIVE3" and "3" both give 3;
// "physicaldrive" alone leaves an empty rest, which ParseNumber refuses.
int ParseDiskArg(const std::string &arg) {
    static const std::string kPrefix = "physicaldrive";
    bool prefix = arg.size() >= kPrefix.size();
    // The size test held in `prefix` guards arg[i]: a shorter argument never enters the loop, and
    // the first differing character ends it.
    for (size_t i = 0; prefix && i < kPrefix.size(); ++i)
        prefix = std::tolower(static_cast<unsigned char>(arg[i])) == kPrefix[i];
    uint64_t number = 0;
    if (!ParseNumber(prefix ? arg.substr(kPrefix.size()) : arg, kMaxDiskNumber, &number))
        return -1;
    return static_cast<int>(number);
}

std::string DiskName(int number) { return "PhysicalDrive" + std::to_string(number); }

CLI::Validator DiskArgCheck() {
    return CLI::Validator(
        [](std::string &arg) {
            // CLI11 takes an empty string from a validator as acceptance and other text as the
            // error to show.
            return ParseDiskArg(arg) < 0 ? "not a disk: " + arg +
                                               " (give PhysicalDrive<n> or <n>, n from 0 to " +
                                               std::to_string(kMaxDiskNumber) + ")"
                                         : std::string();
        },
        "DISK", "disk");
}

CLI::Validator NumberCheck(uint64_t max, const std::string &what) {
    // max and what are captured by value because the check runs at parse time, after NumberCheck
    // has returned.
    return CLI::Validator(
        [max, what](std::string &arg) {
            uint64_t ignored = 0;
            return ParseNumber(arg, max, &ignored) ? std::string()
                                                   : arg + " is not " + what + " (0 to " +
                                                         std::to_string(max) + ")";
        },
        "0.." + std::to_string(max), "number");
}

// A given `why` replaces the table's meaning. Without one, ERROR_ACCESS_DENIED gives "error 5:
// access denied", and a code the table lacks gives its number alone.
std::string ErrorText(DWORD error, const std::string &why) {
    std::string text = "error " + std::to_string(error);
    if (!why.empty())
        return text + ": " + why;
    for (const ErrorMeaning &m : kMeanings)
        if (m.code == error)
            text += std::string(": ") + m.text;
    return text;
}

void Complain(const std::string &text) { std::fprintf(stderr, "tobj: %s\n", text.c_str()); }

} // namespace tobj

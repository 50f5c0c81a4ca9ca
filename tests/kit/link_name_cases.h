// The names a link may and may not have, each with the library's verdict: one
// table for every road that makes a link from a name (link creation, the tool's
// argument check, regeneration from stamps, a stamp renamed under a watching
// view), on Linux and under Wine. Standard C++ only, so that the Windows build
// compiles it too.
#pragma once

#include <string>
#include <vector>

namespace kit {

struct LinkNameCase {
    const char *label;
    std::string name;  // its bytes; 128 of them fill a name field without a NUL
    std::string shown; // as the log and the tool show it (control bytes as \xNN)
    const char *why;   // the rule the library names; null when the name is accepted
};

inline std::vector<LinkNameCase> LinkNameCases() {
    const char *letter = "it is a drive letter";
    const char *device = "it is the name of a device of the system";
    const char *root = "it names a root of the device namespace";
    const char *step = "it is a step of a path";
    const char *slash = "it holds a slash or a backslash";
    const char *disk = "it is the name of a physical disk";
    const char *control = "it holds a control character";
    const std::string n127(127, 'n');
    const std::string b128(128, 'b');
    return {
        // Names like any other, among them the neighbours of refused ones.
        {"Db", "db", "db", nullptr},
        {"X1", "x1", "x1", nullptr},
        {"H0", "H0", "H0", nullptr},
        {"DataDash1", "data-1", "data-1", nullptr},
        {"Of127Characters", n127, n127, nullptr},
        {"LetterColonMore", "x:data", "x:data", nullptr},
        {"PhysicalDriveAlone", "PhysicalDrive", "PhysicalDrive", nullptr},
        {"Com0", "COM0", "COM0", nullptr},
        {"ThreeDots", "...", "...", nullptr},
        // Names the system has, or that are no name.
        {"DriveLetter", "C:", "C:", letter},
        {"LowerDriveLetter", "c:", "c:", letter},
        {"Nul", "NUL", "NUL", device},
        {"LowerNul", "nul", "nul", device},
        {"Con", "CON", "CON", device},
        {"Aux", "AUX", "AUX", device},
        {"Prn", "PRN", "PRN", device},
        {"Com1", "COM1", "COM1", device},
        {"Lpt9", "LPT9", "LPT9", device},
        {"GlobalRoot", "GLOBALROOT", "GLOBALROOT", root},
        {"Global", "Global", "Global", root},
        {"Dot", ".", ".", step},
        {"DotDot", "..", "..", step},
        {"Slash", "a/b", "a/b", slash},
        {"Backslash", "a\\b", "a\\b", slash},
        {"PhysicalDrive0", "PhysicalDrive0", "PhysicalDrive0", disk},
        {"PhysicalDriveAnyCase", "physicaldrive17", "physicaldrive17", disk},
        {"ControlByte", "a\x01" "b", "a\\x01b", control},
        {"Tab", "Tab\tName", "Tab\\x09Name", control},
        {"Escape", "\x1b[2J", "\\x1b[2J", control},
        {"Delete", "Del\x7f", "Del\\x7f", control},
        {"FieldWithoutANul", b128, b128, "it does not end within 127 characters"},
    };
}

} // namespace kit

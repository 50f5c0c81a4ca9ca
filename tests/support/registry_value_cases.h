// A value of every type, as written into the registry, with the kind and the
// expand flag that the general registry reader gives for it: one table for the
// Linux tests and the Wine run. Standard C++ only, so that the Windows build
// compiles it too.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/registry_reader.h"

namespace regtest {

struct ValueCase {
    const char *name;
    DWORD type;
    std::string data;
    DWORD kind;
    DWORD expand;
};

inline std::vector<ValueCase> ValueCases() {
    return {
        {"Text", REG_SZ, std::string("node1\0", 6), kRegKindText, 0},
        {"Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15), kRegKindText, 1},
        {"Number", REG_DWORD, std::string("\x01\x02\x03\x04", 4), kRegKindNumber, 0},
        {"BigEndian", REG_DWORD_BIG_ENDIAN, std::string("\x00\x00\x01\x02", 4), kRegKindNumber, 0},
        {"List", REG_MULTI_SZ, std::string("a\0bc\0\0", 6), kRegKindTextList, 0},
        {"Binary", REG_BINARY, std::string("\xff\xfe\x01", 3), kRegKindText, 0},
        {"None", REG_NONE, "zz", kRegKindText, 0},
        // 1024 bytes of any type but the string types, whose ANSI reading
        // wants a byte more room on Windows: the zero lands at byte 1024.
        {"Full", REG_BINARY, std::string(1024, 'f'), kRegKindText, 0},
    };
}

} // namespace regtest

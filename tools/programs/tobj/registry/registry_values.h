// Registry values as an operator gives and reads them: type names, data given
// as arguments, and data shown as text or JSON.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tobj/output/output.h"

namespace tobj {

// The types the tool sets, by the names of --type.
struct TypeName {
    const char *name;
    DWORD type;
};
extern const TypeName kSettableTypes[5];

// "sz", "binary", ...; "type <n>" for a type without a name.
std::string TypeText(DWORD type);

// The bytes to store for `args` given as `type`: text with its terminator
// (sz, expand_sz), each string with its terminator and one more (multi_sz),
// a 32-bit number, decimal or 0x-hex, little-endian (dword), hex digits
// (binary: any number of arguments, joined). False with *why on bad data.
bool DataFromArgs(DWORD type, const std::vector<std::string> &args, std::vector<uint8_t> *data,
                  std::string *why);

// The data in the form an operator reads: text (one trailing terminator left
// out), a number, the strings of a multi_sz one a line, else hex.
std::string DataText(DWORD type, const std::vector<uint8_t> &data);

// {"name", "type", "type_code", "size", "data", "hex"}: "data" is a string, a
// number or an array of strings as the type has it (hex for the rest), "hex"
// every byte.
Json ValueJson(const std::string &name, DWORD type, const std::vector<uint8_t> &data);

std::string Hex(const std::vector<uint8_t> &data);

} // namespace tobj

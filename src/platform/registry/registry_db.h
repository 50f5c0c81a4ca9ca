// The node's registry as rows of machine.db: key paths, keys and values. The
// Win32 registry calls and the node's boot both work through these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "node/machine_db.h"
#include "tobjplat/win32/base.h"

namespace tobjplat::reg {

using KeyId = int64_t;

// Row ids of the four predefined keys, fixed by the schema.
inline constexpr KeyId kClassesRoot = 1;
inline constexpr KeyId kCurrentUser = 2;
inline constexpr KeyId kLocalMachine = 3;
inline constexpr KeyId kUsers = 4;

// NT's bound on the length of one key name.
inline constexpr size_t kMaxKeyNameLength = 255;

// Splits a key path at "\" into its names (a null or empty path gives none).
// ERROR_BAD_PATHNAME: a leading "\" or an empty name inside the path (one
// trailing "\" is allowed); ERROR_INVALID_PARAMETER: a name that is too long.
DWORD SplitKeyPath(const char *path, std::vector<std::string> *names);

// The key `names` below `parent`. ERROR_FILE_NOT_FOUND when one is missing.
DWORD FindKey(db::Connection &c, KeyId parent, const std::vector<std::string> &names, KeyId *key);
// The same, making the missing keys; *created tells whether the last one was made.
DWORD MakeKey(db::Connection &c, KeyId parent, const std::vector<std::string> &names, KeyId *key,
              bool *created);
// Name of the subkey at `index` in name order. ERROR_NO_MORE_ITEMS past the last.
DWORD SubkeyAt(db::Connection &c, KeyId key, uint32_t index, std::string *name);

struct Value {
    std::string name; // in the spelling of its first setting
    DWORD type = 0;
    std::vector<uint8_t> data;
};

// ERROR_FILE_NOT_FOUND: no value of that name.
DWORD GetValue(db::Connection &c, KeyId key, const std::string &name, Value *value);
// The value at `index` in the order of first setting. ERROR_NO_MORE_ITEMS past the last.
DWORD ValueAt(db::Connection &c, KeyId key, uint32_t index, Value *value);
DWORD ListValues(db::Connection &c, KeyId key, std::vector<Value> *values);
// Sets or replaces; a replaced value keeps its place and its name's spelling.
DWORD SetValue(db::Connection &c, KeyId key, const std::string &name, DWORD type,
               const std::vector<uint8_t> &data);
// ERROR_FILE_NOT_FOUND: no value of that name.
DWORD DeleteValue(db::Connection &c, KeyId key, const std::string &name);

} // namespace tobjplat::reg

// Registry rows of the node's database: the key tree and each key's values.
#include "registry/registry_db.h"

#include <cstring>

namespace tobjplat::reg {
namespace {

DWORD Run(db::Statement &statement) {
    statement.Step();
    return statement.error();
}

// The child `name` of `parent`; ERROR_FILE_NOT_FOUND when there is none.
DWORD FindChild(db::Connection &c, KeyId parent, const std::string &name, KeyId *key) {
    db::Statement q(c, "SELECT id FROM reg_keys WHERE parent = ? AND name = ?");
    q.Bind(1, parent).Bind(2, name);
    if (!q.Step())
        return q.error() != ERROR_SUCCESS ? q.error() : ERROR_FILE_NOT_FOUND;
    *key = q.Int(0);
    return ERROR_SUCCESS;
}

Value ValueFromRow(const db::Statement &row) {
    Value value;
    value.name = row.Text(0);
    value.type = static_cast<DWORD>(row.Int(1));
    value.data = row.Blob(2);
    return value;
}

// One value found by `q` (already bound), or `missing` when there is none.
DWORD OneValue(db::Statement &q, DWORD missing, Value *value) {
    if (!q.Step())
        return q.error() != ERROR_SUCCESS ? q.error() : missing;
    *value = ValueFromRow(q);
    return ERROR_SUCCESS;
}

} // namespace

DWORD SplitKeyPath(const char *path, std::vector<std::string> *names) {
    names->clear();
    if (path == nullptr || *path == '\0')
        return ERROR_SUCCESS;
    const char *p = path;
    while (true) {
        const char *end = std::strchr(p, '\\');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length == 0)
            // Only the end of the path may follow the last "\".
            return end == nullptr && p != path ? ERROR_SUCCESS : ERROR_BAD_PATHNAME;
        if (length > kMaxKeyNameLength)
            return ERROR_INVALID_PARAMETER;
        names->emplace_back(p, length);
        if (end == nullptr)
            return ERROR_SUCCESS;
        p = end + 1;
    }
}

DWORD FindKey(db::Connection &c, KeyId parent, const std::vector<std::string> &names, KeyId *key) {
    KeyId at = parent;
    for (const std::string &name : names)
        if (const DWORD error = FindChild(c, at, name, &at); error != ERROR_SUCCESS)
            return error;
    *key = at;
    return ERROR_SUCCESS;
}

DWORD MakeKey(db::Connection &c, KeyId parent, const std::vector<std::string> &names, KeyId *key,
              bool *created) {
    KeyId at = parent;
    *created = false;
    for (const std::string &name : names) {
        DWORD error = FindChild(c, at, name, &at);
        *created = error == ERROR_FILE_NOT_FOUND;
        if (*created) {
            db::Statement add(c, "INSERT INTO reg_keys (parent, name) VALUES (?, ?)");
            add.Bind(1, at).Bind(2, name);
            if ((error = Run(add)) == ERROR_SUCCESS)
                error = FindChild(c, at, name, &at);
        }
        if (error != ERROR_SUCCESS)
            return error;
    }
    *key = at;
    return ERROR_SUCCESS;
}

DWORD SubkeyAt(db::Connection &c, KeyId key, uint32_t index, std::string *name) {
    db::Statement q(c, "SELECT name FROM reg_keys WHERE parent = ? ORDER BY name LIMIT 1 OFFSET ?");
    q.Bind(1, key).Bind(2, int64_t{index});
    if (!q.Step())
        return q.error() != ERROR_SUCCESS ? q.error() : ERROR_NO_MORE_ITEMS;
    *name = q.Text(0);
    return ERROR_SUCCESS;
}

DWORD GetValue(db::Connection &c, KeyId key, const std::string &name, Value *value) {
    db::Statement q(c, "SELECT name, type, data FROM reg_values WHERE key_id = ? AND name = ?");
    q.Bind(1, key).Bind(2, name);
    return OneValue(q, ERROR_FILE_NOT_FOUND, value);
}

DWORD ValueAt(db::Connection &c, KeyId key, uint32_t index, Value *value) {
    db::Statement q(c, "SELECT name, type, data FROM reg_values WHERE key_id = ? "
                       "ORDER BY seq LIMIT 1 OFFSET ?");
    q.Bind(1, key).Bind(2, int64_t{index});
    return OneValue(q, ERROR_NO_MORE_ITEMS, value);
}

DWORD ListValues(db::Connection &c, KeyId key, std::vector<Value> *values) {
    db::Statement q(c, "SELECT name, type, data FROM reg_values WHERE key_id = ? ORDER BY seq");
    q.Bind(1, key);
    values->clear();
    while (q.Step())
        values->push_back(ValueFromRow(q));
    return q.error();
}

DWORD SetValue(db::Connection &c, KeyId key, const std::string &name, DWORD type,
               const std::vector<uint8_t> &data) {
    db::Statement q(c, "INSERT INTO reg_values (key_id, name, type, data) VALUES (?, ?, ?, ?) "
                       "ON CONFLICT (key_id, name) DO UPDATE SET type = excluded.type, "
                       "data = excluded.data");
    q.Bind(1, key).Bind(2, name).Bind(3, int64_t{type}).Bind(4, data);
    return Run(q);
}

DWORD DeleteValue(db::Connection &c, KeyId key, const std::string &name) {
    db::Statement find(c, "SELECT seq FROM reg_values WHERE key_id = ? AND name = ?");
    find.Bind(1, key).Bind(2, name);
    if (!find.Step())
        return find.error() != ERROR_SUCCESS ? find.error() : ERROR_FILE_NOT_FOUND;
    db::Statement q(c, "DELETE FROM reg_values WHERE seq = ?");
    q.Bind(1, find.Int(0));
    return Run(q);
}

} // namespace tobjplat::reg

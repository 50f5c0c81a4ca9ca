// tobj reg ...: the node's registry, to inspect and repair by hand.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tobj/output/output.h"
#include "tobj/registry/registry_values.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

// A registry walk ends long before this; it bounds a key that keeps growing.
constexpr DWORD kMaxItems = 1u << 20;
// Retries of one enumeration step whose value grows between the calls.
constexpr int kMaxRetries = 8;

struct RootName {
    const char *short_name;
    const char *long_name;
    HKEY key;
};

const RootName kRoots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                           {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                           {"HKU", "HKEY_USERS", HKEY_USERS},
                           {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}};

// Ignores letter case, so hklm matches HKLM. Equal lengths are required first, which rules out a
// prefix such as HKL and lets one index serve both strings.
bool SameText(const std::string &a, const char *b) {
    const std::string other = b;
    if (a.size() != other.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(other[i])))
            return false;
    return true;
}

// KEY as given: a root name, then "\" and the path below it.
struct KeyArg {
    HKEY root = nullptr;
    std::string path;
};

// Splits at the first backslash: HKLM\Software\X has cut 4, root HKLM and path Software\X. Without
// a backslash the whole text is the root and the path is empty, which names the root key itself.
// *key is written only on a match.
bool ParseKey(const std::string &text, KeyArg *key) {
    const size_t cut = text.find('\\');
    const std::string root = text.substr(0, cut);
    for (const RootName &r : kRoots)
        if (SameText(root, r.short_name) || SameText(root, r.long_name)) {
            key->root = r.key;
            key->path = cut == std::string::npos ? "" : text.substr(cut + 1);
            return true;
        }
    return false;
}

// Runs while the command line is parsed, so an unknown root is a usage error before any command
// starts. Later ParseKey calls rely on this and ignore the result. An empty string is how a CLI11
// validator reports success.
CLI::Validator KeyCheck() {
    return CLI::Validator(
        [](std::string &text) {
            KeyArg key;
            return ParseKey(text, &key)
                       ? std::string()
                       : "not a key: " + text + " (it begins with HKLM, HKCU, HKU, HKCR or " +
                             "their long names)";
        },
        "KEY", "key");
}

void ComplainRegistry(const std::string &what, LONG error) {
    Complain(what + (error == ERROR_FILE_NOT_FOUND  ? ": not found"
                     : error == ERROR_ACCESS_DENIED ? ": access denied"
                                                    : " (error " + std::to_string(error) + ")"));
}

// A remote machine's error, with what the code means.
void ComplainRemote(const std::string &what, const std::string &machine, LONG error) {
    Complain(what + " on " + machine + ": " + ErrorText(static_cast<DWORD>(error)));
}

// The root key of another machine's registry, as the library's reader reaches
// it, closed with the command.
class RemoteRoot {
public:
    // Reports a failure at once, so a caller only tests ok() and returns. error_ also tells the
    // destructor whether key_ holds a handle to close.
    RemoteRoot(const std::string &machine, HKEY root) : machine_(machine) {
        error_ = RegConnectRegistryA(machine.c_str(), root, &key_);
        if (error_ != ERROR_SUCCESS)
            ComplainRemote("cannot connect to the registry", machine, error_);
    }
    ~RemoteRoot() {
        if (error_ == ERROR_SUCCESS)
            RegCloseKey(key_);
    }
    RemoteRoot(const RemoteRoot &) = delete;
    RemoteRoot &operator=(const RemoteRoot &) = delete;

    bool ok() const { return error_ == ERROR_SUCCESS; }
    HKEY key() const { return key_; }

private:
    std::string machine_;
    HKEY key_ = nullptr;
    LONG error_ = ERROR_SUCCESS;
};

// A key opened for one command, closed with it; under `remote` (a root key of
// another machine) instead of the local root when it is given.
class OpenedKey {
public:
    // Expects text that KeyCheck accepted, since the result of ParseKey is dropped. With create, a
    // missing key is made and an existing one is simply opened; without it, a missing key is an
    // error. Failures are reported here, so callers add no message of their own.
    OpenedKey(const std::string &text, REGSAM access, bool create, HKEY remote = nullptr,
              const std::string &machine = "")
        : text_(text) {
        KeyArg key;
        ParseKey(text, &key);
        // A remote handle replaces only the root; the path still comes from the text.
        const HKEY root = remote ? remote : key.root;
        error_ = create ? RegCreateKeyExA(root, key.path.c_str(), 0, nullptr,
                                          REG_OPTION_NON_VOLATILE, access, nullptr, &key_, nullptr)
                        : RegOpenKeyExA(root, key.path.c_str(), 0, access, &key_);
        if (error_ != ERROR_SUCCESS && remote)
            ComplainRemote("cannot open " + text, machine, error_);
        else if (error_ != ERROR_SUCCESS)
            ComplainRegistry("cannot open " + text, error_);
    }
    ~OpenedKey() {
        if (error_ == ERROR_SUCCESS)
            RegCloseKey(key_);
    }
    OpenedKey(const OpenedKey &) = delete;
    OpenedKey &operator=(const OpenedKey &) = delete;

    bool ok() const { return error_ == ERROR_SUCCESS; }
    HKEY key() const { return key_; }
    const std::string &text() const { return text_; }

private:
    std::string text_;
    HKEY key_ = nullptr;
    LONG error_ = ERROR_SUCCESS;
};

struct Value {
    std::string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
};

// Asks for the size, then reads into a buffer of that size. The value can grow in between: if 10
// bytes were announced and 40 are there now, the read gives ERROR_MORE_DATA and sets size to 40,
// which the next round uses. Other errors, such as a missing value, end the loop at once.
LONG QueryValue(HKEY key, const std::string &name, Value *value) {
    value->name = name;
    DWORD size = 0;
    LONG error = RegQueryValueExA(key, name.c_str(), nullptr, &value->type, nullptr, &size);
    for (int attempt = 0; error == ERROR_SUCCESS && attempt < kMaxRetries; ++attempt) {
        value->data.resize(size);
        error = RegQueryValueExA(key, name.c_str(), nullptr, &value->type, value->data.data(),
                                 &size);
        if (error == ERROR_SUCCESS) {
            // The value may also have shrunk, so the buffer is cut to the bytes really read.
            value->data.resize(size);
            return ERROR_SUCCESS;
        }
        // Grown since the size was asked: try again with the size it has now.
        if (error == ERROR_MORE_DATA)
            error = ERROR_SUCCESS;
    }
    // Success at this point means the last round still found the buffer too small, so the spent
    // retries are reported as ERROR_MORE_DATA.
    return error == ERROR_SUCCESS ? ERROR_MORE_DATA : error;
}

// The value at `index`; ERROR_NO_MORE_ITEMS past the last.
LONG EnumValue(HKEY key, DWORD index, Value *value) {
    std::vector<char> name(256);
    value->data.resize(256);
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        // Set afresh on each attempt, because the call overwrites both: capacity goes in, the
        // length used comes out. On success the name's length leaves out the terminating null.
        DWORD length = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(value->data.size());
        const LONG error = RegEnumValueA(key, index, name.data(), &length, nullptr, &value->type,
                                         value->data.data(), &size);
        if (error == ERROR_SUCCESS) {
            value->name.assign(name.data(), length);
            value->data.resize(size);
            return ERROR_SUCCESS;
        }
        if (error != ERROR_MORE_DATA)
            return error;
        // max keeps a buffer that was large enough from shrinking when only the other one was too
        // small.
        name.resize(std::max<size_t>(name.size(), length + 1u));
        value->data.resize(std::max<size_t>(value->data.size(), size));
    }
    return ERROR_MORE_DATA;
}

// For messages and tables only; the registry calls and the JSON output get the empty name itself.
std::string Shown(const std::string &name) { return name.empty() ? "(default)" : name; }

const std::vector<std::string> kListColumns = {"NAME", "TYPE", "SIZE", "DATA"};

// Shared by get, delete and list, which each use only part of it. form stays null except for list,
// the one command that dereferences it.
struct GetOptions {
    std::string key;
    std::string value;
    bool json = false;
    std::shared_ptr<TableForm> form; // reg list
    std::string remote; // \\NAME or \\ADDRESS of another node; empty: this node
};

// The value through another node's registry, with the calls and the access of
// the library's registry reader; printed with its type.
int GetRemote(const GetOptions &o) {
    KeyArg arg;
    ParseKey(o.key, &arg);
    // Declared before the opened key and so destroyed after it: the subkey's handle closes first,
    // then the connection it was opened through.
    const RemoteRoot root(o.remote, arg.root);
    if (!root.ok())
        return kExitFailed;
    const OpenedKey key(o.key, KEY_READ, false, root.key(), o.remote);
    if (!key.ok())
        return kExitFailed;
    Value value;
    if (const LONG error = QueryValue(key.key(), o.value, &value); error != ERROR_SUCCESS) {
        ComplainRemote("cannot read " + Shown(o.value) + " of " + o.key, o.remote, error);
        return kExitFailed;
    }
    if (o.json) {
        Json json{{"machine", o.remote}, {"key", o.key}};
        json.update(ValueJson(value.name, value.type, value.data));
        PrintJson(json);
    } else {
        std::printf("%s: %s\n", TypeText(value.type).c_str(), DataText(value.type, value.data).c_str());
    }
    return kExitOk;
}

int Get(const GetOptions &o) {
    if (!o.remote.empty())
        return GetRemote(o);
    const OpenedKey key(o.key, KEY_QUERY_VALUE, false);
    if (!key.ok())
        return kExitFailed;
    Value value;
    if (const LONG error = QueryValue(key.key(), o.value, &value); error != ERROR_SUCCESS) {
        ComplainRegistry("cannot read " + Shown(o.value) + " of " + o.key, error);
        return kExitFailed;
    }
    if (o.json) {
        Json json{{"key", o.key}};
        json.update(ValueJson(value.name, value.type, value.data));
        PrintJson(json);
    } else {
        std::printf("%s\n", DataText(value.type, value.data).c_str());
    }
    return kExitOk;
}

struct SetOptions {
    std::string key;
    std::string value;
    std::vector<std::string> data;
    DWORD type = REG_SZ;
};

int Set(const SetOptions &o) {
    std::vector<uint8_t> data;
    std::string why;
    // The arguments become bytes before the key is opened, because opening it with create can add
    // a key. Bad data thus leaves the registry untouched and returns kExitUsage, while registry
    // failures return kExitFailed.
    if (!DataFromArgs(o.type, o.data, &data, &why)) {
        Complain(why);
        return kExitUsage;
    }
    const OpenedKey key(o.key, KEY_SET_VALUE, true);
    if (!key.ok())
        return kExitFailed;
    if (const LONG error = RegSetValueExA(key.key(), o.value.c_str(), 0, o.type, data.data(),
                                          static_cast<DWORD>(data.size()));
        error != ERROR_SUCCESS) {
        ComplainRegistry("cannot set " + Shown(o.value) + " of " + o.key, error);
        return kExitFailed;
    }
    std::printf("set %s of %s: %s, %zu bytes\n", Shown(o.value).c_str(), o.key.c_str(),
                TypeText(o.type).c_str(), data.size());
    return kExitOk;
}

int Delete(const GetOptions &o) {
    // create is false, so deleting from a key that does not exist fails instead of adding that
    // key.
    const OpenedKey key(o.key, KEY_SET_VALUE, false);
    if (!key.ok())
        return kExitFailed;
    if (const LONG error = RegDeleteValueA(key.key(), o.value.c_str()); error != ERROR_SUCCESS) {
        ComplainRegistry("cannot delete " + Shown(o.value) + " of " + o.key, error);
        return kExitFailed;
    }
    std::printf("deleted %s of %s\n", Shown(o.value).c_str(), o.key.c_str());
    return kExitOk;
}

// The subkeys and values of one key, each list in its enumeration order.
LONG ReadKey(HKEY key, std::vector<std::string> *subkeys, std::vector<Value> *values) {
    // Indices run from 0 to ERROR_NO_MORE_ITEMS, the normal end. Any other error returns at once,
    // with the lists holding what was read before it. A walk that reaches kMaxItems, 1048576
    // entries, stops there and keeps them.
    for (DWORD i = 0; i < kMaxItems; ++i) {
        char name[256];
        const LONG error = RegEnumKeyA(key, i, name, sizeof name);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        if (error != ERROR_SUCCESS)
            return error;
        subkeys->push_back(name);
    }
    for (DWORD i = 0; i < kMaxItems; ++i) {
        Value value;
        const LONG error = EnumValue(key, i, &value);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        if (error != ERROR_SUCCESS)
            return error;
        values->push_back(std::move(value));
    }
    return ERROR_SUCCESS;
}

int List(const GetOptions &o) {
    const OpenedKey key(o.key, KEY_READ, false);
    if (!key.ok())
        return kExitFailed;
    // The whole key is read before anything is printed, so an error partway gives a message and no
    // half listing.
    std::vector<std::string> subkeys;
    std::vector<Value> values;
    if (const LONG error = ReadKey(key.key(), &subkeys, &values); error != ERROR_SUCCESS) {
        ComplainRegistry("cannot list " + o.key, error);
        return kExitFailed;
    }
    if (o.json) {
        Json list = Json::array();
        for (const Value &v : values)
            list.push_back(ValueJson(v.name, v.type, v.data));
        PrintJson(Json{{"key", o.key}, {"subkeys", subkeys}, {"values", list}});
        return kExitOk;
    }
    const TableForm &form = *o.form;
    if (subkeys.empty() && values.empty())
        Say(form, o.key + " holds no subkeys and no values");
    // The scripted forms list the subkeys as rows of the table ("key", no data),
    // the aligned one as lines above it.
    Table table(kListColumns, form);
    for (const std::string &s : subkeys) {
        if (form.Scripted())
            table.Add({s + "\\", "key", "", ""});
        else
            std::printf("%s\\\n", s.c_str());
    }
    // An empty key, or in the aligned form one with only subkeys, ends here without a bare header
    // line. In the scripted forms subkeys are already rows, so their table is still printed.
    if (table.empty() && values.empty())
        return kExitOk;
    for (const Value &v : values) {
        // The strings of a multi_sz, a line each, stand one blank apart in the
        // aligned form; the scripted ones keep the line ends (escaped).
        std::string data = DataText(v.type, v.data);
        for (char &c : data)
            if (c == '\n' && !form.Scripted())
                c = ' ';
        // SIZE counts the bytes stored in the registry, not the length of the text shown in DATA.
        table.Add({Shown(v.name), TypeText(v.type), std::to_string(v.data.size()), data});
    }
    table.Print();
    return kExitOk;
}

// The key argument that every reg verb takes first.
void AddKey(CLI::App &command, std::string *key) {
    // Positional arguments are filled in the order they are added, so callers add value and data
    // after this. The parser writes into *key later, so the string must outlive the parse.
    command.add_option("key", *key, "The key: HKLM\\path, HKCU, HKU or HKCR (or the long names)")
        ->required()
        ->check(KeyCheck());
}

} // namespace

void AddRegGet(CLI::App &get_cmd, Command *chosen) {
    // This function returns before parsing begins, so the options live in a shared_ptr. The
    // callback holds one copy of it and gives another to the Command, which keeps them alive until
    // the command runs. The other verbs are built the same way.
    auto get = std::make_shared<GetOptions>();
    AddKey(get_cmd, &get->key);
    get_cmd.add_option("value", get->value, "Value name (\"\" for the unnamed value)")->required();
    get_cmd.add_flag("--json", get->json, "Print one JSON object");
    get_cmd.add_option("--remote", get->remote,
                       "Read it from another node's registry, through its agent: \\\\NAME or "
                       "\\\\ADDRESS (the value is printed with its type)")
        ->type_name("\\\\NODE");
    get_cmd.callback([chosen, get] { *chosen = Command{[get] { return Get(*get); }}; });
}

void AddRegSet(CLI::App &set_cmd, Command *chosen) {
    auto set = std::make_shared<SetOptions>();
    AddKey(set_cmd, &set->key);
    set_cmd.add_option("value", set->value, "Value name (\"\" for the unnamed value)")->required();
    set_cmd.add_option("data", set->data,
                       "The data: text (sz, expand_sz), a number (dword), hex digits (binary), "
                       "or one argument per string (multi_sz)");
    std::map<std::string, DWORD> types;
    for (const TypeName &t : kSettableTypes)
        types[t.name] = t.type;
    // Turns a type name, in any letter case, into its number and rejects text that stands for none
    // of the map's types. Without the option, SetOptions keeps REG_SZ.
    set_cmd.add_option("--type", set->type, "Value type (default sz)")
        ->transform(CLI::CheckedTransformer(types, CLI::ignore_case));
    set_cmd.callback([chosen, set] { *chosen = Command{[set] { return Set(*set); }}; });
}

void AddRegDelete(CLI::App &delete_cmd, Command *chosen) {
    // Only key and value are bound to arguments; remote keeps its default, and Delete works on the
    // local registry alone.
    auto remove = std::make_shared<GetOptions>();
    AddKey(delete_cmd, &remove->key);
    delete_cmd.add_option("value", remove->value, "Value name (\"\" for the unnamed value)")
        ->required();
    delete_cmd.callback([chosen, remove] { *chosen = Command{[remove] { return Delete(*remove); }}; });
}

void AddRegList(CLI::App &list_cmd, Command *chosen) {
    auto list = std::make_shared<GetOptions>();
    AddKey(list_cmd, &list->key);
    // Must come before AddTableOptions, which looks --json up to make the table options exclude
    // it.
    list_cmd.add_flag("--json", list->json, "Print one JSON object");
    list->form = AddTableOptions(&list_cmd, kListColumns);
    list_cmd.callback([chosen, list] { *chosen = Command{[list] { return List(*list); }}; });
}

} // namespace tobj

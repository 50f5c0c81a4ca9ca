// tobj reg get|set|delete|list: the node's registry from the command line,
// checked against what the registry calls of another process find.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tobjplat/win32/registry.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Bytes = std::vector<uint8_t>;

// The value as the registry calls of this process read it.
Bytes Stored(const char *key_path, const char *name, DWORD *type) {
    // A key that cannot be opened gives the same empty result as a value without data, so callers
    // that must tell them apart look at `type`, which is left unchanged here.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    DWORD size = 0;
    // The first call passes no buffer and only learns the size; the second fills a buffer of that
    // size. For a missing value the size stays 0 and the result is empty.
    RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
    Bytes data(size);
    RegQueryValueExA(key, name, nullptr, type, data.data(), &size);
    RegCloseKey(key);
    return data;
}

// The cases write the same value V one after the other, so each also shows that a new type and
// length fully replace the old. The bytes are read back in this process, apart from the tool's own
// reading.
TEST_F(ToolTest, RegSetStoresEachTypeAndGetShowsIt) {
    const struct {
        std::vector<std::string> set; // after KEY VALUE
        DWORD type;
        // The raw bytes, terminators included: a string ends in one zero and a multi_sz in two, so
        // "one" and "two" take 4 + 4 + 1 = 9. The dword 0x12345678 lies low byte first, as 78 56
        // 34 12.
        Bytes stored;
        // The plain form of `get`: a dword in decimal (0x12345678 is 305419896), binary as
        // lower-case hex with its pieces joined, and an expand_sz with %Root% left as it is.
        std::string shown;
        std::string json_data; // the "data" member, dumped
    } cases[] = {
        {{"C:\\cm.dll"}, REG_SZ, {'C', ':', '\\', 'c', 'm', '.', 'd', 'l', 'l', 0}, "C:\\cm.dll\n",
         "\"C:\\\\cm.dll\""},
        {{"%Root%", "--type", "expand_sz"}, REG_EXPAND_SZ, {'%', 'R', 'o', 'o', 't', '%', 0},
         "%Root%\n", "\"%Root%\""},
        {{"0x12345678", "--type", "dword"}, REG_DWORD, {0x78, 0x56, 0x34, 0x12}, "305419896\n",
         "305419896"},
        {{"--type", "binary", "00ff10", "AB"}, REG_BINARY, {0, 0xFF, 0x10, 0xAB}, "00ff10ab\n",
         "\"00ff10ab\""},
        {{"--type", "binary"}, REG_BINARY, {}, "\n", "\"\""},
        {{"--type", "multi_sz", "one", "two"}, REG_MULTI_SZ, {'o', 'n', 'e', 0, 't', 'w', 'o', 0, 0},
         "one\ntwo\n", "[\"one\",\"two\"]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<std::string> args = {"reg", "set", "HKLM\\SOFTWARE\\Test", "V"};
        args.insert(args.end(), c.set.begin(), c.set.end());
        const ToolRun set = Tobj(args);
        ASSERT_EQ(set.code, 0) << set.err;
        // Zero is the type code of none of the cases, so the check below fails if the value was
        // not found. The empty binary case needs this, as its bytes look the same as a missing
        // value.
        DWORD type = 0;
        EXPECT_EQ(Stored("SOFTWARE\\Test", "V", &type), c.stored);
        EXPECT_EQ(type, c.type);

        // Registry names ignore case, so the lower-case key and value must find what was stored as
        // SOFTWARE\Test and V. The JSON call below uses the hive's long name instead of HKLM.
        const ToolRun get = Tobj({"reg", "get", "hklm\\software\\test", "v"});
        EXPECT_EQ(get.code, 0) << get.err;
        EXPECT_EQ(get.out, c.shown);
        const ToolRun json = Tobj({"reg", "get", "--json", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "V"});
        const auto doc = ParseJson(json);
        EXPECT_EQ(doc["data"].dump(), c.json_data);
        // The size counts stored bytes, not characters shown: C:\cm.dll has 9 characters and a
        // size of 10.
        EXPECT_EQ(doc["size"], c.stored.size());
        EXPECT_EQ(doc["type_code"], c.type);
        EXPECT_EQ(doc["name"], "V");
    }
}

// The values are written by direct registry calls because they have forms that `reg set` is not
// used to make: text without a terminator, a big-endian number and a type shown only by its
// number.
TEST_F(ToolTest, RegGetShowsWhatAnotherProgramStoredByteForByte) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, "S", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const Bytes text = {'n', 'o', 'e', 'n', 'd'};
    const Bytes big = {1, 2, 3, 4};
    // The length of 5 covers just the letters, so no zero byte is stored.
    ASSERT_EQ(RegSetValueExA(key, "Unterminated", 0, REG_SZ, text.data(), 5), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Big", 0, REG_DWORD_BIG_ENDIAN, big.data(), 4), ERROR_SUCCESS);
    // Only the first three bytes of `big` are stored.
    ASSERT_EQ(RegSetValueExA(key, "Odd", 0, 11, big.data(), 3), ERROR_SUCCESS);
    RegCloseKey(key);

    const auto doc = ParseJson(Tobj({"reg", "list", "--json", "HKU\\S"}));
    ASSERT_EQ(doc["values"].size(), 3u);
    // "data" is the readable form and "hex" the stored bytes; only the hex can show that the
    // missing terminator was not filled in.
    EXPECT_EQ(doc["values"][0]["data"], "noend");
    EXPECT_EQ(doc["values"][0]["hex"], "6e6f656e64") << "no terminator was added";
    EXPECT_EQ(doc["values"][1]["type"], "dword_big_endian");
    // Read from the high byte down, 01 02 03 04 is 0x01020304; read as an ordinary dword it would
    // be 0x04030201.
    EXPECT_EQ(doc["values"][1]["data"], 0x01020304);
    EXPECT_EQ(doc["values"][2]["type"], "type 11");
    EXPECT_EQ(doc["values"][2]["data"], "010203");
}

TEST_F(ToolTest, RegListShowsSubkeysAndValuesInOrder) {
    // Beta is made before alpha, yet alpha must be listed first: subkeys are sorted without regard
    // to case. By byte value "B" would come before "a".
    for (const char *sub : {"HKCU\\K\\Beta", "HKCU\\K\\alpha"})
        ASSERT_EQ(Tobj({"reg", "set", sub, "x", "1"}).code, 0);
    ASSERT_EQ(Tobj({"reg", "set", "HKCU\\K", "Second", "2", "--type", "dword"}).code, 0);
    // The empty name is the key's default value. The table shows it as (default), while JSON keeps
    // the empty name.
    ASSERT_EQ(Tobj({"reg", "set", "HKCU\\K", "", "default"}).code, 0);
    ASSERT_EQ(Tobj({"reg", "set", "HKCU\\K", "Multi", "--type", "multi_sz", "a", "b"}).code, 0);

    const ToolRun text = Tobj({"reg", "list", "HKEY_CURRENT_USER\\K"});
    ASSERT_EQ(text.code, 0) << text.err;
    // Values keep the order they were set in, unlike the subkeys. The sizes include terminators:
    // "default" is 7 + 1 = 8, and "a", "b" are 2 + 2 + 1 = 5.
    EXPECT_EQ(text.out, "alpha\\\n"
                        "Beta\\\n"
                        "NAME       TYPE      SIZE  DATA\n"
                        "Second     dword     4     2\n"
                        "(default)  sz        8     default\n"
                        "Multi      multi_sz  5     a b\n");
    const auto doc = ParseJson(Tobj({"reg", "list", "--json", "HKCU\\K"}));
    EXPECT_EQ(doc["subkeys"], nlohmann::ordered_json::parse(R"(["alpha", "Beta"])"));
    EXPECT_EQ(doc["values"][1]["name"], "");

    // A hive may be named without a subkey, and an empty one is a success with a message, not an
    // error.
    const ToolRun empty = Tobj({"reg", "list", "HKCR"});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, "HKCR holds no subkeys and no values\n");
}

TEST_F(ToolTest, RegDeleteRemovesOneValue) {
    ASSERT_EQ(Tobj({"reg", "set", "HKLM\\D", "Keep", "k"}).code, 0);
    ASSERT_EQ(Tobj({"reg", "set", "HKLM\\D", "Gone", "g"}).code, 0);
    // Deleted under a lower-case name although it was stored as Gone; the message repeats the name
    // as typed.
    const ToolRun removed = Tobj({"reg", "delete", "HKLM\\D", "gone"});
    EXPECT_EQ(removed.code, 0) << removed.err;
    EXPECT_EQ(removed.out, "deleted gone of HKLM\\D\n");
    DWORD type = 0;
    EXPECT_EQ(Stored("D", "Gone", &type), Bytes{});
    // The neighbour is checked too, since deleting the whole key would also make Gone disappear.
    EXPECT_EQ(Stored("D", "Keep", &type), (Bytes{'k', 0}));
    const ToolRun again = Tobj({"reg", "delete", "HKLM\\D", "Gone"});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("not found"), std::string::npos) << again.err;
}

// Exit code 2 marks arguments refused for their form, 1 a registry call that failed. HKLMX shows
// that a hive's name must end at a backslash, and 4294967296 is 2^32, one past the largest dword.
TEST_F(ToolTest, RegRefusesBadKeysDataAndMissingValues) {
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"get", "HKEY_NOWHERE\\X", "V"}, 2, "not a key"},
        {{"get", "HKLMX", "V"}, 2, "not a key"},
        {{"set", "HKLM\\X", "V", "12x", "--type", "dword"}, 2, "not a 32-bit number: 12x"},
        {{"set", "HKLM\\X", "V", "4294967296", "--type", "dword"}, 2, "not a 32-bit number"},
        {{"set", "HKLM\\X", "V", "abc", "--type", "binary"}, 2, "odd number of hex digits"},
        {{"set", "HKLM\\X", "V", "zz", "--type", "binary"}, 2, "not hex: zz"},
        {{"set", "HKLM\\X", "V", "a", "b"}, 2, "give one DATA"},
        {{"set", "HKLM\\X", "V", "x", "--type", "qword"}, 2, "qword"},
        {{"set", "HKLM\\\\X", "V", "x"}, 1, "cannot open"},
        {{"get", "HKLM\\Missing", "V"}, 1, "cannot open HKLM\\Missing: not found"},
        {{"list", "HKLM\\Missing"}, 1, "not found"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"reg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = Tobj(args);
        SCOPED_TRACE(c.err);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    // This creates the key X, so that the next call fails for the missing value and not for a
    // missing key. It also lets the last check open X.
    ASSERT_EQ(Tobj({"reg", "set", "HKLM\\X", "Present", "p"}).code, 0);
    const ToolRun missing = Tobj({"reg", "get", "HKLM\\X", "Absent"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("cannot read Absent of HKLM\\X: not found"), std::string::npos)
        << missing.err;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "X", &key), ERROR_SUCCESS);
    DWORD size = 0;
    // The refused `set` cases all aimed at the value V, so finding no V shows that they stopped
    // before writing.
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND)
        << "refused data stores nothing";
    RegCloseKey(key);
}

} // namespace
} // namespace tooltest

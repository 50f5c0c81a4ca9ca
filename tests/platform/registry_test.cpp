// The node's registry through the Win32 registry calls: keys, values of every
// type, the buffer rules of the queries, enumeration, handles and rights.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/machine_test.h"
#include "testing/fault.h"
#include "tobjplat/win32/files.h"
#include "tobjplat/node/machine.h"
#include "tobjplat/win32/registry.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the Win32 registry calls against the test node and checks their returned codes, since
// these calls report errors by result and not through the last error. Create and Open give handles
// that the fixture records and closes in TearDown, Set and Get carry values as plain bytes, and
// two helpers list names by enumerating to the end. B turns text into bytes without a terminator,
// so a test that wants one spells it out. Some tests count the keys under a predefined key and so
// rely on it starting empty.
Bytes B(const std::string &text) { return Bytes(text.begin(), text.end()); }

class Registry : public kit::MachineTest {
protected:
    // The keys are closed before the base class takes down its part. Results are ignored because a
    // failed Create or Open has also put its handle, perhaps null, on the list.
    void TearDown() override {
        for (HKEY key : opened_)
            RegCloseKey(key);
        kit::MachineTest::TearDown();
    }

    // Expects success but does not stop the test when it fails; the caller then goes on with
    // whatever handle the call left.
    HKEY Create(HKEY parent, const char *path, REGSAM access = KEY_ALL_ACCESS,
                DWORD *disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                  nullptr, &key, disposition),
                  ERROR_SUCCESS)
            << path;
        opened_.push_back(key);
        return key;
    }

    // The default access is every right, so tests of rights name theirs. The handle belongs to the
    // fixture afterwards.
    HKEY Open(HKEY parent, const char *path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(parent, path, 0, access, &key), ERROR_SUCCESS) << path;
        opened_.push_back(key);
        return key;
    }

    // A null name sets the key's default value. A failed ASSERT returns from this helper only, not
    // from the test.
    static void Set(HKEY key, const char *name, DWORD type, const Bytes &data) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS)
            << name;
    }

    // The value read whole (size query, then the read); *type its type.
    static Bytes Get(HKEY key, const char *name, DWORD *type = nullptr, LONG *result = nullptr) {
        // Stays 0 if the size query fails, and the second call is then skipped.
        DWORD size = 0;
        LONG rc = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
        // The extra byte keeps the pointer non-null for an empty value; a null buffer would make
        // the second call another size query. A value of 4 bytes is read into 5 and cut back to 4
        // below.
        Bytes data(size + 1, 0xEE);
        if (rc == ERROR_SUCCESS)
            rc = RegQueryValueExA(key, name, nullptr, type, data.data(), &size);
        if (result)
            *result = rc;
        // A failed read comes back as an empty vector, just like an empty value. Callers who need
        // to tell them apart pass result.
        data.resize(rc == ERROR_SUCCESS ? size : 0);
        return data;
    }

    // Names of the values in enumeration order.
    static std::vector<std::string> ValueNames(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[300];
            // Set anew on each pass because the call replaces the room with the name's length:
            // after "First" it would be 5, too little for "Second".
            DWORD length = sizeof name;
            const LONG rc = RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) {
                // The list counts as complete only if the enumeration stopped for want of items;
                // another code fails the test but still returns what was gathered.
                EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
                return names;
            }
            names.emplace_back(name, length);
        }
    }

    static std::vector<std::string> SubkeyNames(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[300];
            const LONG rc = RegEnumKeyA(key, i, name, sizeof name);
            // This call takes the room by value and reports no length, so the name is read up to
            // its terminator. 300 bytes hold the longest key name allowed, 255 characters.
            if (rc != ERROR_SUCCESS) {
                EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
                return names;
            }
            names.emplace_back(name);
        }
    }

private:
    // Nothing is taken off the list before TearDown, so tests that close a key themselves get it
    // straight from the registry calls and not from Create or Open.
    std::vector<HKEY> opened_;
};

TEST(RegistryConstants, HaveTheirWin32Values) {
    // The predefined handles are 32-bit values from 0x80000000 upwards, sign-extended to pointer
    // width. They are therefore negative numbers here, counted up from INT32_MIN.
    EXPECT_EQ(reinterpret_cast<intptr_t>(HKEY_CLASSES_ROOT), intptr_t{INT32_MIN});
    EXPECT_EQ(reinterpret_cast<intptr_t>(HKEY_CURRENT_USER), intptr_t{INT32_MIN} + 1);
    EXPECT_EQ(reinterpret_cast<intptr_t>(HKEY_LOCAL_MACHINE), intptr_t{INT32_MIN} + 2);
    EXPECT_EQ(reinterpret_cast<intptr_t>(HKEY_USERS), intptr_t{INT32_MIN} + 3);
    EXPECT_EQ(KEY_READ, 0x20019u);
    EXPECT_EQ(KEY_WRITE, 0x20006u);
    EXPECT_EQ(KEY_ALL_ACCESS, 0xF003Fu);
    EXPECT_EQ(ERROR_MORE_DATA, 234u);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, 259u);
    EXPECT_EQ(REG_MULTI_SZ, 7u);
}

TEST_F(Registry, CreateMakesEveryMissingKeyAndTellsWhetherTheLastWasNew) {
    DWORD disposition = 0;
    Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\OSD", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The same key in other letters, so nothing new is made, and the spelling of the first call is
    // the one listed below.
    Create(HKEY_LOCAL_MACHINE, "software\\TARVEX\\osd\\", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY) << "names ignore case; a trailing \\ is allowed";
    // Only the last part decides the disposition: Tarvex was there already, yet the result is a
    // new key because Other was not.
    Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Other", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

    const HKEY tarvex = Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\TARVEX");
    EXPECT_EQ(SubkeyNames(tarvex), (std::vector<std::string>{"OSD", "Other"}))
        << "subkeys in name order, in the spelling they were made with";
    const HKEY same = Open(tarvex, "");
    EXPECT_EQ(SubkeyNames(same), SubkeyNames(tarvex)) << "an empty path opens the key itself";
}

TEST_F(Registry, OpenOfAMissingKeyIsNotFoundAndGivesNoHandle) {
    Create(HKEY_LOCAL_MACHINE, "SYSTEM\\Disk");
    // Starts as a non-null value, so the check for null proves that a failed open overwrites the
    // caller's handle.
    HKEY key = reinterpret_cast<HKEY>(intptr_t{1234});
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\Nothing", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SYSTEM\\Disk", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND)
        << "each predefined key is a tree of its own";
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "system\\DISK", &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, MalformedPathsAndOptionsAreRefusedAndMakeNothing) {
    const std::string long_name(256, 'k');
    const std::string longest(255, 'k');
    // One trailing backslash is allowed, but two are not, nor is a leading or doubled one. A
    // single name may have 255 characters; with 256 the error is about the parameter rather than
    // the path.
    const struct {
        std::string path;
        LONG result;
    } cases[] = {
        {"\\SYSTEM", ERROR_BAD_PATHNAME},
        {"SYSTEM\\\\Disk", ERROR_BAD_PATHNAME},
        {"SYSTEM\\\\", ERROR_BAD_PATHNAME},
        {"\\", ERROR_BAD_PATHNAME},
        {"A\\" + long_name, ERROR_INVALID_PARAMETER},
        {"A\\" + longest, ERROR_SUCCESS},
    };
    for (const auto &c : cases) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, c.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ, nullptr, &key, nullptr),
                  c.result)
            << c.path;
        // Open judges a path as create does. For the accepted row it also finds the key that
        // create has just made.
        EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, c.path.c_str(), 0, KEY_READ, &key), c.result)
            << c.path;
        if (c.result == ERROR_SUCCESS)
            EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        else
            EXPECT_EQ(key, nullptr);
    }
    // From here each call has one wrong argument: a volatile key, a reserved value other than 0,
    // no path, an unknown option, and no place for the handle.
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, "B", 0, nullptr, REG_OPTION_VOLATILE, KEY_READ, nullptr,
                              &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, "B", 1, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, nullptr, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // Key A exists by now, so the refusal is due to the option and not to a missing key.
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "A", 8, KEY_READ, &key), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyA(HKEY_USERS, "A", nullptr), ERROR_INVALID_PARAMETER);
    // A comes from the one accepted row. SYSTEM or B would show up here if a refused call had made
    // part of its path.
    EXPECT_EQ(SubkeyNames(HKEY_USERS), std::vector<std::string>{"A"})
        << "a refused path makes none of its keys";
}

// Every type keeps its bytes as given: no terminator is added or taken away.
TEST_F(Registry, EachValueTypeIsStoredAsGiven) {
    const HKEY key = Create(HKEY_LOCAL_MACHINE, "Values");
    // Two strings, "a" and "bc", each with its zero, and one more zero that ends the list.
    const Bytes multi = {'a', 0, 'b', 'c', 0, 0};
    // The two number rows both hold 0x12345678, low byte first and high byte first, and neither is
    // swapped on the way. The type 11 row shows that a type without a name here is stored all the
    // same.
    const struct {
        const char *name;
        DWORD type;
        Bytes data;
    } cases[] = {
        {"sz with terminator", REG_SZ, {'t', 'e', 'x', 't', 0}},
        {"sz without terminator", REG_SZ, B("text")},
        {"expand", REG_EXPAND_SZ, B("%SystemRoot%\\x")},
        {"binary", REG_BINARY, {0, 1, 0, 0xFF, 0}},
        {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"big endian", REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}},
        {"multi", REG_MULTI_SZ, multi},
        {"empty", REG_SZ, {}},
        {"other type", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    // All values are written before the first is read, so a set that disturbed its neighbours
    // would be noticed.
    for (const auto &c : cases)
        Set(key, c.name, c.type, c.data);
    for (const auto &c : cases) {
        DWORD type = 0;
        LONG rc = 0;
        EXPECT_EQ(Get(key, c.name, &type, &rc), c.data) << c.name;
        EXPECT_EQ(rc, ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
}

TEST_F(Registry, QueryGivesTheStoredSizeAndMoreDataWhenTheBufferIsShort) {
    const HKEY key = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\Disk");
    const Bytes value = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Set(key, "Information", REG_BINARY, value);

    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Information", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u) << "a size query with a null buffer";
    EXPECT_EQ(type, REG_BINARY);

    Bytes buffer(10, 0);
    // The size goes in as the room and comes out as the stored count. Being one byte short is
    // enough for ERROR_MORE_DATA, and the caller learns from the 10 how much to provide.
    size = 9;
    type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Information", nullptr, &type, buffer.data(), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u) << "the stored count, not the room given";
    EXPECT_EQ(type, REG_BINARY);

    size = 10;
    EXPECT_EQ(RegQueryValueExA(key, "Information", nullptr, nullptr, buffer.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(buffer, value) << "a buffer of exactly the size fits";
    // More room than needed: the size shrinks to 10 and the filler from byte 10 on must survive.
    size = 64;
    buffer.assign(64, 0xEE);
    EXPECT_EQ(RegQueryValueExA(key, "information", nullptr, nullptr, buffer.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(buffer[10], 0xEE) << "nothing is written behind the data";

    EXPECT_EQ(RegQueryValueExA(key, "Information", nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS)
        << "a query for nothing tells only that the value is there";
    // A buffer without a size is refused, since the call could not know how much room there is.
    EXPECT_EQ(RegQueryValueExA(key, "Information", nullptr, nullptr, buffer.data(), nullptr),
              ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Information", &reserved, nullptr, nullptr, &size),
              ERROR_INVALID_PARAMETER);
    // Size and type start with recognisable values to show that a failed lookup leaves both alone.
    size = 64;
    type = 77;
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, buffer.data(), &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(type, 77u) << "a missing value writes nothing";
}

TEST_F(Registry, ValueNamesIgnoreCaseAndASetAgainKeepsPlaceAndSpelling) {
    const HKEY key = Create(HKEY_CURRENT_USER, "Names");
    Set(key, "First", REG_SZ, B("1"));
    Set(key, "Second", REG_DWORD, {2, 0, 0, 0});
    // The null name is the default value, which the enumeration lists as an empty name.
    Set(key, nullptr, REG_SZ, B("default"));
    // Replaces the data and type of "First" only; its first place and its spelling stay, as the
    // list below shows.
    Set(key, "FIRST", REG_BINARY, {9});
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"First", "Second", ""}));
    DWORD type = 0;
    EXPECT_EQ(Get(key, "first", &type), Bytes{9});
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(Get(key, ""), B("default")) << "a null and an empty name are the same value";

    // Deletion ignores case as well, so the second call, in the original spelling, finds nothing.
    EXPECT_EQ(RegDeleteValueA(key, "SECOND"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "Second"), ERROR_FILE_NOT_FOUND);
    Set(key, "Second", REG_SZ, B("again"));
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"First", "", "Second"}))
        << "a value set anew after its deletion comes last";
    // A null pointer is refused only when the count claims data. With a count of 0 it stores an
    // empty value.
    EXPECT_EQ(RegSetValueExA(key, "Null", 0, REG_BINARY, nullptr, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, "Null", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(Get(key, "Null"), Bytes{});
}

TEST_F(Registry, EnumerationGoesInOrderAndEndsWithNoMoreItems) {
    const HKEY key = Create(HKEY_LOCAL_MACHINE, "Enum");
    Set(key, "Alpha", REG_SZ, B("one"));
    Set(key, "Beta", REG_BINARY, {1, 2, 3});
    char name[16];
    DWORD length = sizeof name;
    DWORD type = 0;
    Bytes data(16, 0);
    DWORD size = 16;
    // Index 1 is the value set second, so values come in the order they were set rather than
    // sorted like subkeys.
    ASSERT_EQ(RegEnumValueA(key, 1, name, &length, nullptr, &type, data.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "Beta");
    EXPECT_EQ(length, 4u) << "the length without the terminator";
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 3), (Bytes{1, 2, 3}));

    // Both counts were overwritten by the call before and must be set again before each use.
    length = sizeof name;
    size = 7;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 3u) << "a size query through the enumeration";

    // "Beta" needs 5 characters with its terminator and its data 3 bytes. The first row just fits,
    // and each of the others is one short in one buffer.
    const struct {
        DWORD name_room;
        DWORD data_room;
        LONG result;
    } rooms[] = {{5, 3, ERROR_SUCCESS}, {4, 3, ERROR_MORE_DATA}, {5, 2, ERROR_MORE_DATA}};
    for (const auto &r : rooms) {
        length = r.name_room;
        size = r.data_room;
        EXPECT_EQ(RegEnumValueA(key, 1, name, &length, nullptr, nullptr, data.data(), &size),
                  r.result)
            << r.name_room << " " << r.data_room;
        // The name length is 4 in all three rows, so a caller gets both true sizes even if only
        // one buffer was too small.
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(size, 3u) << "the stored count";
    }

    length = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // Past the last value the length keeps the room passed in, so callers must not take it for a
    // name's length.
    EXPECT_EQ(length, sizeof name) << "nothing is written past the end";
    EXPECT_EQ(RegEnumValueA(key, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumValueA(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);

    Create(key, "Sub");
    EXPECT_EQ(RegEnumKeyA(key, 0, name, 3), ERROR_MORE_DATA) << "\"Sub\" needs 4 characters";
    EXPECT_EQ(RegEnumKeyA(key, 0, name, 4), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "Sub");
    EXPECT_EQ(RegEnumKeyA(key, 1, name, 4), ERROR_NO_MORE_ITEMS);
}

// Opens K by a direct call, because the handle is closed inside the test and must not be closed
// again by TearDown.
TEST_F(Registry, ClosedAndNeverOpenedHandlesAreInvalid) {
    HKEY closed = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "K", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &closed, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    int dummy = 0;
    // The address of a local variable is a valid pointer that the registry never gave out, so
    // handles must be looked up and not simply followed.
    const HKEY never = reinterpret_cast<HKEY>(&dummy);
    for (const HKEY bad : {closed, never, static_cast<HKEY>(nullptr),
                           static_cast<HKEY>(INVALID_HANDLE_VALUE)}) {
        HKEY out = nullptr;
        char name[8];
        DWORD length = sizeof name;
        DWORD size = 0;
        const BYTE one = 1;
        // Even the empty path, which opens the key itself, does not get past the check of the
        // handle.
        EXPECT_EQ(RegOpenKeyA(bad, "", &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyExA(bad, "X", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKeyExA(bad, "X", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                                  &out, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(bad, "V", nullptr, nullptr, nullptr, &size),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueExA(bad, "V", 0, REG_BINARY, &one, 1), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumValueA(bad, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKeyA(bad, 0, name, sizeof name), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteValueA(bad, "V"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
    }
    // Closing a predefined key succeeds but closes nothing; the enumeration below still works
    // through it.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS) << "predefined keys stay usable";
    DWORD subkeys = 0;
    char name[8];
    while (RegEnumKeyA(HKEY_LOCAL_MACHINE, subkeys, name, sizeof name) == ERROR_SUCCESS)
        ++subkeys;
    // Only K is there, so none of the refused creates of X made a key.
    EXPECT_EQ(subkeys, 1u);
}

TEST_F(Registry, AHandleDoesOnlyWhatItsRightsAllow) {
    Create(HKEY_LOCAL_MACHINE, "R\\Sub");
    Set(Open(HKEY_LOCAL_MACHINE, "R"), "V", REG_SZ, B("v"));
    const BYTE one = 1;
    char name[8];
    DWORD length = sizeof name;
    DWORD size = 0;

    const HKEY read = Open(HKEY_LOCAL_MACHINE, "R", KEY_READ);
    EXPECT_EQ(Get(read, "V"), B("v"));
    EXPECT_EQ(RegSetValueExA(read, "W", 0, REG_BINARY, &one, 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(read, "V"), ERROR_ACCESS_DENIED);

    // The right to set does not bring the right to read: queries and both enumerations are denied,
    // while the set succeeds.
    const HKEY set_only = Open(HKEY_LOCAL_MACHINE, "R", KEY_SET_VALUE);
    EXPECT_EQ(RegQueryValueExA(set_only, "V", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegEnumValueA(set_only, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegEnumKeyA(set_only, 0, name, sizeof name), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExA(set_only, "W", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);

    // GENERIC_READ acts like KEY_READ here: it may enumerate but not set.
    const HKEY generic = Open(HKEY_LOCAL_MACHINE, "R", GENERIC_READ);
    EXPECT_EQ(RegEnumKeyA(generic, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(generic, "W", 0, REG_BINARY, &one, 1), ERROR_ACCESS_DENIED);

    HKEY any = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "R", &any), ERROR_SUCCESS);
    // Removes the W that the set-only handle stored above, so the deletion has something to find.
    EXPECT_EQ(RegDeleteValueA(any, "W"), ERROR_SUCCESS) << "RegOpenKeyA gives every right";
    EXPECT_EQ(RegCloseKey(any), ERROR_SUCCESS);

    HKEY none = nullptr;
    // A handle may be opened with no rights at all, and the open itself succeeds.
    ASSERT_EQ(RegOpenKeyExA(read, "Sub", 0, 0, &none), ERROR_SUCCESS)
        << "a subkey opens from a handle without the right to change it";
    // Sub has no value V, yet the answer is denied and not missing: rights are checked before the
    // name is looked up.
    EXPECT_EQ(RegQueryValueExA(none, "V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(none), ERROR_SUCCESS);
}

TEST_F(Registry, CallsLeaveTheLastErrorAlone) {
    SetLastError(4242);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Missing", &key), ERROR_FILE_NOT_FOUND);
    // The failed open left the key null, and closing null is an invalid handle that again shows
    // only in the result.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetLastError(), 4242u);
    // Without the fault this query would not find V, so ERROR_ACCESS_DENIED can only come from the
    // injected failure.
    tobjplat::fault::FailCall(tobjplat::fault::Fn::RegQueryValueExA, 1, ERROR_ACCESS_DENIED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "V", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED)
        << "a fault gives its code as the result";
    EXPECT_EQ(tobjplat::fault::Fired(tobjplat::fault::Fn::RegQueryValueExA), 1u);
    EXPECT_EQ(GetLastError(), 4242u);
}

TEST_F(Registry, AHandleKeepsTheNodeItWasOpenedOn) {
    const HKEY here = Create(HKEY_LOCAL_MACHINE, "Here");
    Set(here, "V", REG_SZ, B("first node"));
    const std::string first = root();
    const std::string second = first + "/second";
    ASSERT_EQ(setenv("TOBJ_MACHINE", second.c_str(), 1), 0);
    // Sets up a second node in a folder inside the first, so both exist side by side.
    ASSERT_EQ(tobjplat::MachineInit(), ERROR_SUCCESS);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Here", &key), ERROR_FILE_NOT_FOUND)
        << "the predefined keys follow TOBJ_MACHINE";
    // The open handle still reads from the first node although the variable names the second. Only
    // calls that start from a predefined key follow the change.
    EXPECT_EQ(Get(here, "V"), B("first node"));
    // Points the process back at the fixture's node before TearDown runs.
    ASSERT_EQ(setenv("TOBJ_MACHINE", first.c_str(), 1), 0);
}

TEST_F(Registry, CallsWithoutANodeGivePathNotFound) {
    // Two ways to have no node: here the folder remains but its database is gone, and further down
    // the variable itself is unset. Both give the same code.
    std::filesystem::remove(root() + "/machine.db");
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM", &key), ERROR_PATH_NOT_FOUND);
    const BYTE one = 1;
    unsetenv("TOBJ_MACHINE");
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "V", 0, REG_BINARY, &one, 1),
              ERROR_PATH_NOT_FOUND);
}

} // namespace

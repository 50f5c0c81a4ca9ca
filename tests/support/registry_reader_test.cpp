// The registry readers: root names, every kind of value, the 1024-byte bound,
// the result codes of each failure, remote machines and their connections,
// and the simple reader's raw codes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/machine_test.h"
#include "registry_value_cases.h"
#include "remote_registry.h"
#include "support/registry_reader.h"
#include "testing/fault.h"

namespace {

using tobjplat::fault::Fn;

// Checks the registry readers by writing values under one test key and reading them back. Set
// stores the bytes; Read fills the outputs with markers and calls the general reader, and its
// tests compare the result code, the data and the markers that should have survived. The fault
// layer makes chosen Windows calls fail and counts them; its counts run on until Clear, so tests
// clear it before a read they measure anew. RemoteMachines stands in for other nodes.
constexpr char kKey[] = "SOFTWARE\\tobjtest\\Reader";
constexpr DWORD kOutputUntouched = 0xdeadbeef;
constexpr char kFill = '\x5a';

class RegistryReader : public kit::MachineTest {
protected:
    // Stores exactly data.size() bytes, so a text has a terminator in the registry only if the
    // caller puts one in: std::string("x\0", 2) stores two bytes, "x" one. The key is created when
    // absent and opened otherwise. A failed ASSERT_EQ here ends this helper, not the test that
    // called it.
    void Set(HKEY root, const char *name, DWORD type, const std::string &data) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                                 DWORD(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void Set(const char *name, DWORD type, const std::string &data) {
        Set(HKEY_LOCAL_MACHINE, name, type, data);
    }

    // Sets the markers again before each call, so that results of an earlier read in the same test
    // can't pass for those of this one.
    int Read(const char *root, const char *key, const char *value, const char *machine = nullptr) {
        memset(buffer, kFill, sizeof buffer);
        kind = length = expand = kOutputUntouched;
        return ReadRegistryValue(root, key, value, buffer, &kind, &length, &expand, machine);
    }

    bool BufferUntouched() const {
        for (char c : buffer) {
            if (c != kFill)
                return false;
        }
        return true;
    }

    char buffer[kRegistryValueBufferSize];
    DWORD kind = 0, length = 0, expand = 0;
};

TEST_F(RegistryReader, RootNamesMatchInAnyLetterCase) {
    const struct {
        const char *name;
        HKEY root;
    } cases[] = {{"hkey_local_machine", HKEY_LOCAL_MACHINE}, {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                 {"Hkey_Users", HKEY_USERS}, {"HKEY_current_USER", HKEY_CURRENT_USER},
                 {"hKey_Classes_Root", HKEY_CLASSES_ROOT}};
    for (const auto &c : cases) {
        // Each root holds its own name as the value, so the text read back shows which root was
        // opened. A reader that took Hkey_Users for the local machine would find
        // HKEY_LOCAL_MACHINE there, left by the case before.
        Set(c.root, "Which", REG_SZ, std::string(c.name) + '\0');
        ASSERT_EQ(Read(c.name, kKey, "Which"), kRegOk) << c.name;
        EXPECT_STREQ(buffer, c.name);
    }
}

TEST_F(RegistryReader, UnknownRootNamesGive60AndTouchNothing) {
    Set("Value", REG_SZ, std::string("x\0", 2));
    for (const char *name : {"HKLM", "HKEY_LOCAL_MACHIN", "HKEY_LOCAL_MACHINE\\", "", "HKEY_DYN_DATA"}) {
        tobjplat::fault::Clear();
        EXPECT_EQ(Read(name, kKey, "Value"), kRegUnknownRoot) << name;
        EXPECT_TRUE(BufferUntouched()) << name;
        EXPECT_EQ(kind, kOutputUntouched);
        EXPECT_EQ(length, kOutputUntouched);
        EXPECT_EQ(expand, kOutputUntouched);
        // The name is refused before any key is opened; the Clear above makes the count this
        // name's alone.
        EXPECT_EQ(tobjplat::fault::Calls(Fn::RegOpenKeyExA), 0u) << name;
    }
}

TEST_F(RegistryReader, EachValueTypeGivesItsKindExpandFlagAndTerminator) {
    std::vector<regtest::ValueCase> cases = regtest::ValueCases();
    // The platform layer gives a text stored without its zero as it was
    // written; Windows' ANSI reading adds the zero (4 bytes), so this case is
    // not in the table that the Wine run shares.
    cases.push_back({"Unterminated", REG_SZ, "abc", kRegKindText, 0});
    for (const regtest::ValueCase &c : cases) {
        Set(c.name, c.type, c.data);
        ASSERT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, c.name), kRegOk) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(expand, c.expand) << c.name;
        EXPECT_EQ(length, c.data.size()) << c.name;
        // Compared by size, since a list such as "a\0bc\0\0" has zeros inside.
        EXPECT_EQ(std::string(buffer, c.data.size()), c.data) << c.name;
        // The reader zero-fills its 1024 bytes first; a terminator lands at the
        // length; the 1025th byte is only written for a 1024-byte text.
        for (size_t i = c.data.size(); i < kRegistryValueMaxData; ++i)
            ASSERT_EQ(buffer[i], '\0') << c.name << " byte " << i;
        // True for the Full case alone: 1024 bytes of REG_BINARY read as text, so the zero goes to
        // index 1024. The shorter cases leave that byte at kFill.
        const bool full_text = c.kind == kRegKindText && c.data.size() == kRegistryValueMaxData;
        EXPECT_EQ(buffer[kRegistryValueMaxData], full_text ? '\0' : kFill) << c.name;
    }
}

TEST_F(RegistryReader, ATextOf1024BytesEndsWithAZeroAt1024AndOneOf1025Gives29) {
    Set("Full", REG_SZ, std::string(1024, 'a'));
    ASSERT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "Full"), kRegOk);
    EXPECT_EQ(length, 1024u);
    EXPECT_EQ(buffer[1023], 'a');
    EXPECT_EQ(buffer[1024], '\0');

    // A text list gets no zero behind its data.
    Set("FullList", REG_MULTI_SZ, std::string(1024, 'c'));
    ASSERT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "FullList"), kRegOk);
    EXPECT_EQ(buffer[1024], kFill);

    Set("Over", REG_SZ, std::string(1025, 'b'));
    EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "Over"), kRegOtherError);
    // The key was opened, so length and expand are already cleared when the query fails, while
    // kind is set only on success.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(expand, 0u);
    EXPECT_EQ(kind, kOutputUntouched);
    EXPECT_EQ(buffer[1024], kFill);
}

TEST_F(RegistryReader, MissingKeyOrValueGives22) {
    Set("Present", REG_SZ, "x");
    // A missing key ends the read before the outputs are touched; a missing value ends it after
    // length and expand were set to 0. The result code is the same for both, so the outputs tell
    // them apart.
    EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", "SOFTWARE\\tobjtest\\Nowhere", "Present"), kRegNotFound);
    EXPECT_TRUE(BufferUntouched());
    EXPECT_EQ(length, kOutputUntouched);
    EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "Absent"), kRegNotFound);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(expand, 0u);
    EXPECT_EQ(kind, kOutputUntouched);
}

TEST_F(RegistryReader, WindowsErrorsOfTheOpenAndTheQueryMapToTheReadersCodes) {
    Set("Value", REG_SZ, "x");
    const struct {
        LONG error;
        int result;
    } cases[] = {{ERROR_FILE_NOT_FOUND, kRegNotFound},   {ERROR_ACCESS_DENIED, kRegAccessDenied},
                 {ERROR_PRIVILEGE_NOT_HELD, kRegAccessDenied}, {ERROR_WRITE_PROTECT, kRegWriteProtected},
                 {ERROR_SHARING_VIOLATION, kRegSharingViolation}, {ERROR_LOCK_VIOLATION, kRegLockViolation},
                 {ERROR_MORE_DATA, kRegOtherError},     {ERROR_INVALID_HANDLE, kRegOtherError},
                 {ERROR_BUSY, kRegOtherError}};
    for (const auto &c : cases) {
        EXPECT_EQ(MapRegistryError(c.error), c.result) << c.error;
        // The same error has to give the same code whether the open or the query reports it.
        for (Fn fn : {Fn::RegOpenKeyExA, Fn::RegQueryValueExA}) {
            tobjplat::fault::Clear();
            tobjplat::fault::FailCall(fn, 1, DWORD(c.error));
            EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "Value"), c.result) << c.error;
            // Whatever failed, the opened key is closed again.
            EXPECT_EQ(tobjplat::fault::Calls(Fn::RegCloseKey),
                      fn == Fn::RegOpenKeyExA ? 0u : 1u);
        }
    }
    // Tested apart because the loop injects its codes as failures.
    EXPECT_EQ(MapRegistryError(ERROR_SUCCESS), kRegOk);
}

TEST_F(RegistryReader, TheShortFormReadsTheSameText) {
    Set("Name", REG_SZ, std::string("node7\0", 6));
    char text[kRegistryValueBufferSize];
    EXPECT_EQ(ReadRegistryString("HKEY_LOCAL_MACHINE", kKey, "Name", text, nullptr), kRegOk);
    EXPECT_STREQ(text, "node7");
    EXPECT_EQ(ReadRegistryString("HKLM", kKey, "Name", text, nullptr), kRegUnknownRoot);
}

TEST_F(RegistryReader, AMachineThatCantBeReachedGives30AndTouchesNothing) {
    clustertest::RemoteMachines machines({"\\\\127.0.1.2"});
    Set("Value", REG_SZ, "x");
    // No agent answers at 127.0.1.9 (and this node holds no cluster key): the
    // platform's own connection fails, whatever its code.
    EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "Value", "\\\\127.0.1.9"), kRegNoConnection);
    EXPECT_TRUE(BufferUntouched());
    EXPECT_EQ(length, kOutputUntouched);
    EXPECT_EQ(kind, kOutputUntouched);
    EXPECT_EQ(tobjplat::fault::Calls(Fn::RegConnectRegistryA), 1u);
    // A connection that fails with any code gives 30.
    for (DWORD error : {DWORD(ERROR_BAD_NETPATH), DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_UNEXP_NET_ERR)}) {
        tobjplat::fault::Clear();
        tobjplat::fault::FailCall(Fn::RegConnectRegistryA, 1, error);
        EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "Value", "\\\\127.0.1.3"), kRegNoConnection)
            << error;
        // With no connection the reader must not fall back to this node's registry, where the
        // value does exist.
        EXPECT_EQ(tobjplat::fault::Calls(Fn::RegOpenKeyExA), 0u);
    }
    // Neither machine read here was declared, so both calls went on to the platform and no handle
    // was given out.
    EXPECT_EQ(machines.made(), 0u);
}

// Five reads end at different points: success, missing key, missing value, data over the bound and
// a failed query. Each makes its own connection, so five are made, and none may stay open on any
// of these ways out.
TEST_F(RegistryReader, EveryReturnAfterARemoteConnectionLeavesItClosed) {
    clustertest::RemoteMachines machines({"\\\\127.0.1.2"});
    Set("Value", REG_SZ, std::string("remote\0", 7));
    const char *machine = "\\\\127.0.1.2";
    ASSERT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "Value", machine), kRegOk);
    EXPECT_STREQ(buffer, "remote");
    EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", "SOFTWARE\\tobjtest\\Nowhere", "Value", machine),
              kRegNotFound);
    EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "Absent", machine), kRegNotFound);
    Set("Long", REG_BINARY, std::string(2000, 'x'));
    EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "Long", machine), kRegOtherError);
    tobjplat::fault::Clear();
    // Only the reader's first query is made to fail. It uses the failure up, so the queries with
    // which open() probes the handles get their true answers.
    tobjplat::fault::FailCall(Fn::RegQueryValueExA, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", kKey, "Value", machine), kRegAccessDenied);
    EXPECT_EQ(machines.made(), 5u);
    EXPECT_EQ(machines.open(), 0u);
}

TEST_F(RegistryReader, TheSimpleReaderGivesTheRawWindowsCode) {
    Set("Path", REG_SZ, std::string("/opt/cm.so\0", 11));
    Set("Fits", REG_SZ, std::string(256, 'p'));
    Set("TooLong", REG_SZ, std::string(257, 'p'));
    char value[kLocalMachineValueSize + 1] = {};
    DWORD error = kOutputUntouched;
    EXPECT_EQ(ReadLocalMachineValue(kKey, "Path", value, &error), 1);
    EXPECT_STREQ(value, "/opt/cm.so");
    // Success leaves the error output alone; only a return of 0 sets it.
    EXPECT_EQ(error, kOutputUntouched);
    EXPECT_EQ(ReadLocalMachineValue(kKey, "Fits", value, &error), 1);
    EXPECT_EQ(value[kLocalMachineValueSize], '\0') << "nothing is written behind 256 bytes";
    const struct {
        const char *key;
        const char *value;
        DWORD error;
    } failures[] = {{kKey, "TooLong", ERROR_MORE_DATA},
                    {kKey, "Absent", ERROR_FILE_NOT_FOUND},
                    {"SOFTWARE\\tobjtest\\Nowhere", "Path", ERROR_FILE_NOT_FOUND}};
    for (const auto &f : failures) {
        tobjplat::fault::Clear();
        error = kOutputUntouched;
        EXPECT_EQ(ReadLocalMachineValue(f.key, f.value, value, &error), 0) << f.value;
        EXPECT_EQ(error, f.error) << f.value;
        // An opened key is queried once, so the number of queries stands for the number of opened
        // keys: 1 for TooLong and Absent, 0 for the missing key.
        EXPECT_EQ(tobjplat::fault::Calls(Fn::RegCloseKey),
                  tobjplat::fault::Calls(Fn::RegQueryValueExA))
            << "a key that was opened is closed";
    }
    tobjplat::fault::Clear();
    // This reader opens with RegOpenKeyA, not RegOpenKeyExA, and hands the code on unmapped, where
    // the general reader would give kRegWriteProtected.
    tobjplat::fault::FailCall(Fn::RegOpenKeyA, 1, ERROR_WRITE_PROTECT);
    EXPECT_EQ(ReadLocalMachineValue(kKey, "Path", value, &error), 0);
    EXPECT_EQ(error, DWORD(ERROR_WRITE_PROTECT));
}

} // namespace

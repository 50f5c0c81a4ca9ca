// The cluster manager binding: the path from the registry, the load with the
// error mode kept and put back, the sixteen ordinals, and nothing left loaded
// or allocated by any failure.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "cluster/cluster_private.h"
#include "kit/machine_test.h"
#include "testing/fault.h"

namespace {

using tobjplat::fault::Fn;

// Planted before each load, so a status nobody wrote can't pass for 0 or for an error code.
constexpr DWORD kStatusUntouched = 0xdeadbeef;

// Each test writes a path to the registry, runs LoadClusterManager through Load and looks at the
// return value, the status and the binding. The binding points at this fixture's own table, so a
// test can read entries or change their bRequired before loading. A successful load must be paired
// with UnbindClusterManager by the test itself, as there is no TearDown here to do it.
class Binding : public kit::MachineTest {
protected:
    void SetUp() override {
        kit::MachineTest::SetUp();
        InitClusterManagerTable(table, &binding);
    }

    // Stores the bytes exactly as given, adding no terminator, which lets tests write values that
    // never end. With another key it only creates that key and writes no value.
    void SetPath(const std::string &bytes, const char *key = kClusterManagerKey) {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        // This compares pointers, not text: a different string with the same characters need not
        // count as kClusterManagerKey.
        if (key == kClusterManagerKey) {
            ASSERT_EQ(RegSetValueExA(handle, kClusterManagerValue, 0, REG_SZ,
                                     reinterpret_cast<const BYTE *>(bytes.data()),
                                     DWORD(bytes.size())),
                      ERROR_SUCCESS);
        }
        RegCloseKey(handle);
    }
    // Adds the terminator a REG_SZ value normally carries, so a path of 10 characters is stored as
    // 11 bytes.
    void SetPathText(const std::string &path) { SetPath(path + '\0'); }
    // Removes the value and leaves the key. The result of the delete isn't checked, but the key
    // itself must exist.
    void DeletePath() {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, kClusterManagerKey, &key), ERROR_SUCCESS);
        RegDeleteValueA(key, kClusterManagerValue);
        RegCloseKey(key);
    }

    // Resets the status first, so what a test reads afterwards belongs to this load and not to the
    // one before.
    int Load() {
        status = kStatusUntouched;
        return LoadClusterManager(path, &binding, &status);
    }

    // The binding is empty and the module `file` holds no load of it.
    void ExpectNothingHeld(const char *file) {
        EXPECT_EQ(binding.hModule, nullptr);
        EXPECT_EQ(binding.pszPath, nullptr);
        for (const CMFUNCENTRY &entry : table)
            EXPECT_EQ(entry.pfn, nullptr) << entry.pszName;
        if (file == nullptr)
            return;
        // Loading and freeing once more is balanced, so it changes nothing by itself. If the
        // binding had kept a load, the module would still be in memory after FreeLibrary and
        // ordinal 1 would still resolve through the handle.
        HMODULE again = LoadLibraryA(file);
        ASSERT_NE(again, nullptr);
        ASSERT_TRUE(FreeLibrary(again));
        EXPECT_EQ(GetProcAddress(again, MAKEINTRESOURCEA(1)), nullptr)
            << "the failed binding kept a load of " << file;
    }

    CMFUNCENTRY table[CM_ORDINAL_COUNT];
    CMBINDING binding;
    // Receives the path from the registry. It takes 255 characters and a terminator, as the length
    // tests below show.
    char path[kClusterManagerPathSize];
    DWORD status = kStatusUntouched;
};

// Ordinals count from 1 and table entries from 0, so ordinal 16 is table[15]. The test libraries
// return each function's own ordinal, which makes a call through the wrong entry visible.
int CallOrdinal(const CMBINDING &binding, DWORD n) {
    return ClusterManagerCall<int (*)(void)>(&binding, n)();
}

TEST_F(Binding, TheTableHoldsSixteenRequiredEntriesWithTheirLabels) {
    EXPECT_EQ(binding.nFuncs, DWORD(CM_ORDINAL_COUNT));
    EXPECT_EQ(binding.pFuncs, table);
    EXPECT_STREQ(table[0].pszName, "CMGetVersionInfo");
    EXPECT_STREQ(table[7].pszName, "CMGetNodeList");
    EXPECT_STREQ(table[8].pszName, "CMGetPgrpList");
    EXPECT_STREQ(table[15].pszName, "CMGetMemberPublicInfo");
    for (const CMFUNCENTRY &entry : table) {
        EXPECT_EQ(entry.pfn, nullptr);
        EXPECT_EQ(entry.bRequired, 1u);
    }
}

TEST_F(Binding, SixteenOrdinalsUnderAnyNamesOrNoneAreBoundByPosition) {
    // The labels in the table take no part in the lookup: a library that exports no names has to
    // bind just like one that does.
    for (const char *file : {STAND_IN_NAMED, STAND_IN_UNNAMED}) {
        SetPathText(file);
        ASSERT_EQ(Load(), 1) << file << " status " << status;
        EXPECT_EQ(status, 0u);
        ASSERT_NE(binding.pszPath, nullptr);
        EXPECT_STREQ(binding.pszPath, file);
        // The binding must own its path, because the fixture's buffer is overwritten by the next
        // load.
        EXPECT_NE(binding.pszPath, static_cast<char *>(path)) << "the path is a copy";
        for (DWORD n = 1; n <= CM_ORDINAL_COUNT; ++n)
            EXPECT_EQ(CallOrdinal(binding, n), int(n)) << file;
        // Unbinding clears the entries, the handle and the path, so the second library starts from
        // an empty binding.
        UnbindClusterManager(&binding);
        ExpectNothingHeld(file);
    }
}

TEST_F(Binding, AMissingKeyOrValueGivesStatus2) {
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(status, DWORD(ERROR_FILE_NOT_FOUND));
    // The first load found nothing set at all. This call creates the key but writes no value, as
    // it doesn't pass kClusterManagerKey itself, and the status must be the same.
    SetPath("", "SOFTWARE\\TARVEX\\OSD");
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(status, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(tobjplat::fault::Calls(Fn::LoadLibraryA), 0u);
    ExpectNothingHeld(nullptr);
}

TEST_F(Binding, PathValuesThatDoNotFitGiveTheirCodes) {
    const struct {
        std::string bytes;
        DWORD status;
    } cases[] = {
        {std::string(256, 'p') + '\0', ERROR_MORE_DATA}, // 257 bytes with the terminator
        {std::string(256, 'p'), ERROR_INVALID_DATA},     // fills the buffer, never ends
    };
    for (const auto &c : cases) {
        SetPath(c.bytes);
        EXPECT_EQ(Load(), 0);
        EXPECT_EQ(status, c.status);
    }
    // Neither value may get as far as LoadLibraryA. The count is checked here because the fitting
    // path below does reach it.
    EXPECT_EQ(tobjplat::fault::Calls(Fn::LoadLibraryA), 0u);
    // 255 characters and the terminator fit: the load is tried (and fails).
    SetPathText("/" + std::string(254, 'p'));
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(status, kBindLoadFailed);
}

TEST_F(Binding, APathWithoutItsTerminatorStillEndsInsideTheBuffer) {
    // SetPath is used instead of SetPathText to leave the terminator off. Unlike the 256-byte
    // value above, this one leaves room in the buffer for the loader to end it.
    SetPath(STAND_IN_UNNAMED);
    ASSERT_EQ(Load(), 1) << status;
    UnbindClusterManager(&binding);
}

TEST_F(Binding, AFileThatCantBeLoadedGivesStatus1) {
    const std::string text = root() + "/not-a-library.so";
    FILE *f = std::fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("text\n", f);
    std::fclose(f);
    for (const std::string &file : {root() + "/missing.so", text, std::string()}) {
        SetPathText(file);
        EXPECT_EQ(Load(), 0) << file;
        EXPECT_EQ(status, kBindLoadFailed) << file;
        ExpectNothingHeld(nullptr);
    }
    SetPathText(STAND_IN_NAMED);
    // The loop has already called LoadLibraryA, so the fault state is cleared before its first
    // call is chosen to fail.
    tobjplat::fault::Clear();
    tobjplat::fault::FailCall(Fn::LoadLibraryA, 1, ERROR_NOT_READY);
    EXPECT_EQ(Load(), 0);
    // The injected ERROR_NOT_READY doesn't come through: whatever the system's reason, the status
    // is kBindLoadFailed.
    EXPECT_EQ(status, kBindLoadFailed);
}

TEST_F(Binding, FifteenOrdinalsGiveStatus3AndTheLibraryIsUnloaded) {
    SetPathText(STAND_IN_FIFTEEN);
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(status, kBindOrdinalMissing);
    // Fifteen entries could be resolved before the sixteenth failed, so they must be set back to
    // null as well as the library unloaded.
    ExpectNothingHeld(STAND_IN_FIFTEEN);
}

TEST_F(Binding, AnOptionalMissingOrdinalStaysNullAndBindingGoesOn) {
    // Entry 15 is ordinal 16, the one this library lacks. Left at 1 it would end the load with
    // kBindOrdinalMissing, as in the test above.
    table[15].bRequired = 0;
    table[7].bRequired = 5; // only 1 makes an entry required
    SetPathText(STAND_IN_FIFTEEN);
    ASSERT_EQ(Load(), 1) << status;
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(table[15].pfn, nullptr);
    EXPECT_EQ(CallOrdinal(binding, 15), 15);
    UnbindClusterManager(&binding);
}

TEST_F(Binding, EachFailureOfTheBindingStepsLeavesNothingHeld) {
    SetPathText(STAND_IN_NAMED);
    // Every GetProcAddress of the sixteen, and the path copy.
    for (unsigned nth = 1; nth <= CM_ORDINAL_COUNT; ++nth) {
        // ExpectNothingHeld calls GetProcAddress too, so the fault state is cleared each round to
        // make nth count from the start of this load. With nth 1 nothing has been bound yet; with
        // nth 16 fifteen entries have to be undone.
        tobjplat::fault::Clear();
        tobjplat::fault::FailCall(Fn::GetProcAddress, nth, ERROR_PROC_NOT_FOUND);
        EXPECT_EQ(Load(), 0) << nth;
        EXPECT_EQ(status, kBindOrdinalMissing) << nth;
        ExpectNothingHeld(STAND_IN_NAMED);
    }
    tobjplat::fault::Clear();
    tobjplat::fault::FailCall(Fn::HeapAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(status, kBindNoMemory);
    ExpectNothingHeld(STAND_IN_NAMED);
}

TEST_F(Binding, TheLoadRunsWithCriticalErrorsFailedAndTheModeIsPutBack) {
    // SEM_FAILCRITICALERRORS is left out on purpose of the comparison: if the load left its own
    // mode behind, it would differ from this one.
    const UINT before = SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX;
    const UINT start = SetErrorMode(before);
    // A found and bound library, a missing one, a missing ordinal, no path.
    const char *const files[] = {STAND_IN_NAMED, "/nowhere/cm.so", STAND_IN_FIFTEEN, nullptr};
    for (const char *file : files) {
        if (file != nullptr)
            SetPathText(file);
        else
            DeletePath();
        const int bound = Load();
        // SetErrorMode returns the mode it replaces, so this both reads what the load left and
        // sets the mode for the next round.
        EXPECT_EQ(SetErrorMode(before), before) << (file ? file : "no path");
        if (bound)
            UnbindClusterManager(&binding);
    }
    // The error mode belongs to the whole process, so the value found at the start is put back for
    // later tests.
    EXPECT_EQ(SetErrorMode(start), before);

    // The mode the library saw while it was being loaded.
    SetPathText(STAND_IN_NAMED);
    // The loop unbound its own load of this library, so it is loaded afresh here and notes the
    // mode again.
    ASSERT_EQ(Load(), 1);
    auto modeAtLoad = reinterpret_cast<UINT (*)(void)>(reinterpret_cast<void (*)(void)>(
        GetProcAddress(binding.hModule, "stand_in_mode_at_load")));
    ASSERT_NE(modeAtLoad, nullptr);
    // Exactly this one flag is expected: the load sets its mode outright and doesn't add to the
    // flags in force.
    EXPECT_EQ(modeAtLoad(), UINT(SEM_FAILCRITICALERRORS));
    UnbindClusterManager(&binding);
}

} // namespace

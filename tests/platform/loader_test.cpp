// The loader over dlopen: module handles and their loads, ordinals through the
// module's own table, names of its own only, the Win32 codes of each failure,
// and the process's error mode.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

#include "kit/machine_test.h"
#include "testing/fault.h"

namespace {

using tobjplat::fault::Fn;

// Drives LoadLibraryA, GetProcAddress and FreeLibrary against small test libraries and judges each
// step by its result and by GetLastError. The fixture writes the damaged files that the
// load-failure test tries to open. The last error outlives a call, so checks often set it to 0
// first, and a found function is called before its module is freed. The error mode belongs to the
// process, so its test puts the starting value back.
class Loader : public kit::MachineTest {
protected:
    // A file in the machine root with `bytes` in it.
    std::string FileWith(const std::string &name, const std::string &bytes) {
        const std::string path = root() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// The step through void (*)(void) avoids a compiler warning about casting between unlike function
// types. The function must really take nothing and return int, and its module must still be
// loaded.
int CallInt(FARPROC function) {
    return reinterpret_cast<int (*)(void)>(reinterpret_cast<void (*)(void)>(function))();
}

TEST_F(Loader, OrdinalsComeFromTheModulesTableFirstRecordCounting) {
    HMODULE module = LoadLibraryA(TABLE_MODULE);
    ASSERT_NE(module, nullptr) << GetLastError();
    // Ordinals 1 and 7 must both reach a function giving 101. 0 and 0xffff are the ends of a WORD,
    // and ordinal 0 also makes a null name pointer.
    const struct {
        WORD ordinal;
        int result; // 0: not found
    } cases[] = {{1, 101}, {2, 102}, {7, 101}, {3, 0}, {0, 0}, {0xffff, 0}};
    for (const auto &c : cases) {
        SetLastError(0);
        const FARPROC found = GetProcAddress(module, MAKEINTRESOURCEA(c.ordinal));
        if (c.result == 0) {
            EXPECT_EQ(found, nullptr) << "ordinal " << c.ordinal;
            EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND)) << "ordinal " << c.ordinal;
        } else {
            ASSERT_NE(found, nullptr) << "ordinal " << c.ordinal;
            EXPECT_EQ(CallInt(found), c.result) << "ordinal " << c.ordinal;
        }
    }
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Loader, NamesAreFoundOnlyAmongTheModulesOwnSymbols) {
    HMODULE module = LoadLibraryA(DEPENDENT_MODULE);
    ASSERT_NE(module, nullptr) << GetLastError();
    const FARPROC own = GetProcAddress(module, "dependent_own");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(CallInt(own), 201);
    // Defined by the library it depends on, and by the C library: not its own.
    for (const char *name : {"module_first", "tobj_ordinals", "malloc"}) {
        SetLastError(0);
        // A plain dlsym on the handle would also search the libraries the module depends on, so a
        // lookup has to check whose symbol it got.
        EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND)) << name;
    }
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Loader, LoadFailuresGiveTheirWin32Codes) {
    // The \x7f stands in a literal of its own because the E after it is a hex digit and would join
    // the escape. The length 20 keeps the zero bytes, where a string made from the bare literal
    // would end.
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {root() + "/missing.so", ERROR_MOD_NOT_FOUND},
        {root() + "/no-such-folder/cm.so", ERROR_MOD_NOT_FOUND},
        {FileWith("text.so", "not a library at all\n"), ERROR_BAD_EXE_FORMAT},
        {FileWith("short.so", "\x7f" "EL"), ERROR_BAD_EXE_FORMAT},
        {FileWith("object.so", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x01\0\x3e\0", 20)),
         ERROR_BAD_EXE_FORMAT},
        {root(), ERROR_ACCESS_DENIED},
        {UNDEFINED_MODULE, ERROR_PROC_NOT_FOUND},
        {"", ERROR_INVALID_PARAMETER},
        {"libtobj-no-such-library.so", ERROR_MOD_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // The loop ended on ERROR_MOD_NOT_FOUND, so the code checked next can only come from this
    // call.
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(Loader, AModuleStaysLoadedUntilItsLastLoadIsFreed) {
    HMODULE first = LoadLibraryA(TABLE_MODULE);
    HMODULE second = LoadLibraryA(TABLE_MODULE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(FreeLibrary(first));
    // Two loads gave one handle, so the first free must leave it usable for the second holder.
    EXPECT_NE(GetProcAddress(second, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_TRUE(FreeLibrary(second));
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(second, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FreeLibrary(second));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Loader, HandlesThatNoLoadGaveAreRefused) {
    // The address of a local is neither null nor a module, so a null check alone would let it
    // through.
    int local = 0;
    for (HMODULE bogus : {HMODULE(nullptr), HMODULE(&local)}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(bogus, "module_first"), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(FreeLibrary(bogus));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
}

TEST_F(Loader, FaultsFailEachCallWithTheirCodeAndLeaveNothingLoaded) {
    // The fault hits the next call only: the same load succeeds right after it.
    tobjplat::fault::FailCall(Fn::LoadLibraryA, 1, ERROR_NOT_READY);
    EXPECT_EQ(LoadLibraryA(TABLE_MODULE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
    HMODULE module = LoadLibraryA(TABLE_MODULE);
    ASSERT_NE(module, nullptr);
    tobjplat::fault::FailCall(Fn::GetProcAddress, 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    tobjplat::fault::FailCall(Fn::FreeLibrary, 1, ERROR_GEN_FAILURE);
    // A failed free must keep the module: the lookup below still works and the next free succeeds.
    // Fired then gives 1 although FreeLibrary ran twice.
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_NE(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(tobjplat::fault::Fired(Fn::FreeLibrary), 1u);
}

TEST(ErrorMode, EachSetGivesTheModeItReplaces) {
    const UINT start = SetErrorMode(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX),
              UINT(SEM_FAILCRITICALERRORS));
    // This restores the mode found at the start, and the same call again proves it, since each
    // call returns the mode it replaced.
    EXPECT_EQ(SetErrorMode(start), UINT(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
    EXPECT_EQ(SetErrorMode(start), start);
}

} // namespace

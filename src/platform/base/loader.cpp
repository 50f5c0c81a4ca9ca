// Dynamic loading over dlopen/dlsym/dlclose: module handles with their load
// counts, ordinals through the module's own table, and the process's error mode.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "base/errors.h"
#include "base/fault_gate.h"
#include "tobjplat/win32/loader.h"

namespace tobjplat::loader {
namespace {

using fault::Fn;

// Loads per live module handle; a module leaves the table with its last load.
struct ModuleTable {
    std::mutex lock;
    std::unordered_map<void *, unsigned> loads;
};

// Never destroyed, so that a module freed during the process's exit still finds it.
ModuleTable &Modules() {
    static ModuleTable *table = new ModuleTable;
    return *table;
}

std::atomic<UINT> g_errorMode{0};

#if defined(__x86_64__)
constexpr unsigned char kElfClass = ELFCLASS64;
constexpr Elf64_Half kElfMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned char kElfClass = ELFCLASS32;
constexpr Elf64_Half kElfMachine = EM_386;
#elif defined(__aarch64__)
constexpr unsigned char kElfClass = ELFCLASS64;
constexpr Elf64_Half kElfMachine = EM_AARCH64;
#endif

// Why the file at `path` can't be a library of this process, before dlopen is
// asked: ERROR_SUCCESS when it looks like one (or is found by the search).
DWORD CheckFile(const char *path) {
    if (std::strchr(path, '/') == nullptr)
        return ERROR_SUCCESS; // a bare name: the system's library search finds it
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return err == ENOENT || err == ENOTDIR ? ERROR_MOD_NOT_FOUND : Win32ErrorFromErrno(err);
    }
    unsigned char head[EI_NIDENT + 4] = {};
    const ssize_t got = read(fd, head, sizeof head);
    const int err = errno;
    close(fd);
    if (got < 0)
        return Win32ErrorFromErrno(err); // a folder, for one: ERROR_ACCESS_DENIED
    if (got != static_cast<ssize_t>(sizeof head) || std::memcmp(head, ELFMAG, SELFMAG) != 0 ||
        head[EI_CLASS] != kElfClass || head[EI_DATA] != ELFDATA2LSB)
        return ERROR_BAD_EXE_FORMAT;
    const Elf64_Half type = static_cast<Elf64_Half>(head[EI_NIDENT] | head[EI_NIDENT + 1] << 8);
    const Elf64_Half machine =
        static_cast<Elf64_Half>(head[EI_NIDENT + 2] | head[EI_NIDENT + 3] << 8);
    return type == ET_DYN && machine == kElfMachine ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

// The Win32 code for a dlopen failure of a file that passed CheckFile.
DWORD OpenError(const char *why) {
    const std::string_view text = why ? why : "";
    if (text.find("undefined symbol") != std::string_view::npos)
        return ERROR_PROC_NOT_FOUND;
    if (text.find("invalid ELF header") != std::string_view::npos ||
        text.find("wrong ELF class") != std::string_view::npos)
        return ERROR_BAD_EXE_FORMAT;
    return ERROR_MOD_NOT_FOUND;
}

bool IsLive(void *module) {
    ModuleTable &table = Modules();
    std::lock_guard<std::mutex> hold(table.lock);
    return table.loads.contains(module);
}

// `address` when it lies in `module` itself, not in one of its dependencies.
void *OwnSymbol(void *module, void *address) {
    if (address == nullptr)
        return nullptr;
    link_map *own = nullptr;
    link_map *found = nullptr;
    Dl_info info;
    if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 ||
        dladdr1(address, &info, reinterpret_cast<void **>(&found), RTLD_DL_LINKMAP) == 0)
        return nullptr;
    return own == found ? address : nullptr;
}

FARPROC ByOrdinal(void *module, WORD ordinal) {
    const auto *table = static_cast<const TOBJ_ORDINAL_ENTRY *>(
        OwnSymbol(module, dlsym(module, TOBJ_ORDINAL_TABLE_SYMBOL)));
    if (table == nullptr || ordinal == 0)
        return nullptr;
    for (; table->wOrdinal != 0; ++table) {
        if (table->wOrdinal == ordinal)
            return table->pfn;
    }
    return nullptr;
}

} // namespace
} // namespace tobjplat::loader

namespace loader = tobjplat::loader;
using tobjplat::fault::Fn;

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!tobjplat::fault::Enter(Fn::LoadLibraryA))
        return nullptr;
    if (lpLibFileName == nullptr || *lpLibFileName == '\0')
        return tobjplat::Fail(ERROR_INVALID_PARAMETER, HMODULE{nullptr});
    if (const DWORD error = loader::CheckFile(lpLibFileName); error != ERROR_SUCCESS)
        return tobjplat::Fail(error, HMODULE{nullptr});
    // Every symbol bound at once, so that a missing one fails the load, as a
    // missing import fails it on Windows, rather than a later call.
    void *module = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return tobjplat::Fail(loader::OpenError(dlerror()), HMODULE{nullptr});
    loader::ModuleTable &table = loader::Modules();
    std::lock_guard<std::mutex> hold(table.lock);
    ++table.loads[module];
    return module;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (!tobjplat::fault::Enter(Fn::GetProcAddress))
        return nullptr;
    if (!loader::IsLive(hModule))
        return tobjplat::Fail(ERROR_INVALID_HANDLE, FARPROC{nullptr});
    FARPROC found = nullptr;
    if (IS_INTRESOURCE(lpProcName)) {
        found = loader::ByOrdinal(hModule, static_cast<WORD>(reinterpret_cast<uintptr_t>(lpProcName)));
    } else {
        // dlsym gives the address as data; a function's address converts back.
        void *address = loader::OwnSymbol(hModule, dlsym(hModule, lpProcName));
        found = reinterpret_cast<FARPROC>(address);
    }
    return found ? found : tobjplat::Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
}

BOOL WINAPI FreeLibrary(HMODULE hModule) {
    if (!tobjplat::fault::Enter(Fn::FreeLibrary))
        return FALSE;
    loader::ModuleTable &table = loader::Modules();
    {
        std::lock_guard<std::mutex> hold(table.lock);
        const auto found = table.loads.find(hModule);
        if (found == table.loads.end())
            return tobjplat::Fail(ERROR_INVALID_HANDLE, FALSE);
        if (--found->second == 0)
            table.loads.erase(found);
    }
    dlclose(hModule);
    return TRUE;
}

UINT WINAPI SetErrorMode(UINT uMode) { return loader::g_errorMode.exchange(uMode); }

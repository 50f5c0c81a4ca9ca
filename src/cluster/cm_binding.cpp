// The cluster manager binding: its path from the registry, the load with
// critical-error boxes suppressed, and the sixteen functions bound by ordinal.
#include <string.h>

#include "cluster/cluster_private.h"
#include "support/alloc.h"
#include "support/registry_reader.h"

namespace {

// Labels of the entries; the ordinal is the position, whatever the label says.
const char *const kLabels[CM_ORDINAL_COUNT] = {
    "CMGetVersionInfo",   "CMGetDataTypeSize",     "CMGetAttributeValue",
    "CMInitContext",      "CMDeleteContext",       "CMTrace",
    "CMGetNodeNum",       "CMGetNodeList",         "CMGetPgrpList",
    "CMGroupJoin",        "CMGroupExit",           "CMGroupRegister",
    "CMGroupDeregister",  "CMGroupGetStatus",      "CMGetMemberPrivateInfo",
    "CMGetMemberPublicInfo",
};

static_assert(kClusterManagerPathSize == kLocalMachineValueSize,
              "the path is read by the simple reader into its buffer");

} // namespace

void InitClusterManagerTable(CMFUNCENTRY table[CM_ORDINAL_COUNT], CMBINDING *binding) {
    for (DWORD n = 0; n < CM_ORDINAL_COUNT; ++n)
        table[n] = CMFUNCENTRY{nullptr, 1, kLabels[n]};
    *binding = CMBINDING{nullptr, nullptr, CM_ORDINAL_COUNT, table};
}

int FindClusterManager(char *path, DWORD *status) {
    // A value stored without its terminator still ends in zeros when it is
    // shorter than the buffer; one that fills the buffer has no end at all.
    memset(path, 0, kClusterManagerPathSize);
    if (!ReadLocalMachineValue(kClusterManagerKey, kClusterManagerValue, path, status))
        return 0;
    if (memchr(path, '\0', kClusterManagerPathSize) == nullptr) {
        *status = ERROR_INVALID_DATA;
        return 0;
    }
    *status = 0;
    return 1;
}

int BindClusterManager(const char *path, CMBINDING *binding, DWORD *status) {
    binding->hModule = LoadLibraryA(path);
    if (binding->hModule == nullptr) {
        *status = kBindLoadFailed;
        return 0;
    }
    const size_t size = strlen(path) + 1;
    binding->pszPath = static_cast<char *>(TobjAlloc(size));
    if (binding->pszPath == nullptr) {
        FreeLibrary(binding->hModule);
        binding->hModule = nullptr;
        *status = kBindNoMemory;
        return 0;
    }
    memcpy(binding->pszPath, path, size);
    for (DWORD n = 1; n <= binding->nFuncs; ++n) {
        CMFUNCENTRY *entry = &binding->pFuncs[n - 1];
        entry->pfn = GetProcAddress(binding->hModule, MAKEINTRESOURCEA(n));
        if (entry->pfn == nullptr && entry->bRequired == 1) {
            UnbindClusterManager(binding);
            *status = kBindOrdinalMissing;
            return 0;
        }
    }
    return 1;
}

int LoadClusterManager(char *path, CMBINDING *binding, DWORD *status) {
    if (!FindClusterManager(path, status))
        return 0;
    const UINT kept = SetErrorMode(SEM_FAILCRITICALERRORS);
    const int bound = BindClusterManager(path, binding, status);
    SetErrorMode(kept);
    return bound;
}

void UnbindClusterManager(CMBINDING *binding) {
    if (binding->hModule != nullptr)
        FreeLibrary(binding->hModule);
    TobjFree(binding->pszPath);
    binding->hModule = nullptr;
    binding->pszPath = nullptr;
    for (DWORD n = 0; n < binding->nFuncs; ++n)
        binding->pFuncs[n].pfn = nullptr;
}

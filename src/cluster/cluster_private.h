// Internal operations of the cluster subsystem: finding, loading and binding
// the cluster manager library by ordinal.
#pragma once

#include <stddef.h>

#include <windows.h>

#include "cluster/cm_contract.h"

// Where the cluster manager library's path stands, under HKEY_LOCAL_MACHINE.
constexpr char kClusterManagerKey[] = "SOFTWARE\\TARVEX\\OSD";
constexpr char kClusterManagerValue[] = "CMDLL";
constexpr size_t kClusterManagerPathSize = 256;

// Status values of the binding (besides 0 and the registry's error codes).
constexpr DWORD kBindLoadFailed = 1;
constexpr DWORD kBindNoMemory = 2;
constexpr DWORD kBindOrdinalMissing = 3;

// One function of the table: bound to the ordinal of its position (from 1).
typedef struct _CMFUNCENTRY {
    FARPROC pfn;
    DWORD bRequired;
    const char *pszName; // a label only: never used to bind or call
} CMFUNCENTRY;

// The loaded library and the caller's function table.
typedef struct _CMBINDING {
    char *pszPath;
    HMODULE hModule;
    DWORD nFuncs;
    CMFUNCENTRY *pFuncs;
} CMBINDING;

static_assert(sizeof(CMVERSION) == 8, "CMVERSION is two 32-bit numbers");
static_assert(sizeof(CMERRINFO) == 216, "CMERRINFO is 216 bytes without gaps");
static_assert(offsetof(CMERRINFO, op) == 4 && offsetof(CMERRINFO, loc) == 37 &&
                  offsetof(CMERRINFO, other) == 50 && offsetof(CMERRINFO, osCode) == 212,
              "CMERRINFO fields stand in their order without gaps");

// Sets up the table of the sixteen ordinals, every one required and unbound,
// with its label, and the empty binding for it.
void InitClusterManagerTable(CMFUNCENTRY table[CM_ORDINAL_COUNT], CMBINDING *binding);

// Reads the path of the cluster manager library into `path`
// (kClusterManagerPathSize bytes). 1 with *status 0 when it was read, else 0
// with *status the Windows error code (ERROR_INVALID_DATA for a value whose
// bytes hold no terminating zero).
int FindClusterManager(char *path, DWORD *status);

// Loads `path` and binds each entry of binding->pFuncs to its ordinal. 1 when
// every required ordinal is bound (status untouched); else 0 with *status 1
// (the load failed), 2 (no memory for the path copy) or 3 (a required ordinal
// is missing), and nothing left loaded or allocated.
int BindClusterManager(const char *path, CMBINDING *binding, DWORD *status);

// FindClusterManager, then BindClusterManager with critical-error boxes
// suppressed; the process's error mode is put back on every path.
int LoadClusterManager(char *path, CMBINDING *binding, DWORD *status);

// Unloads a bound library and releases its path copy; the binding and every
// pfn of its table are empty again.
void UnbindClusterManager(CMBINDING *binding);

// The function of ordinal `ordinal` (from 1) of a bound table, as its type.
template <typename Function> Function ClusterManagerCall(const CMBINDING *binding, DWORD ordinal) {
    // Through void (*)(void), the type that stands for any function.
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)(void)>(binding->pFuncs[ordinal - 1].pfn));
}

/*
 * Dynamic loading: a module (a Linux shared library) loaded by its path, its
 * functions found by name or by ordinal, and the process's error mode.
 *
 * Ordinals. An ELF library has no export ordinals of its own, so a module
 * gives them through one symbol of its own: an array named "tobj_ordinals"
 * (TOBJ_ORDINAL_TABLE_SYMBOL) of TOBJ_ORDINAL_ENTRY records, each an ordinal
 * (1 to 65535) and the function it stands for, ended by a record whose
 * ordinal is 0. The array must be defined by the module itself (with default
 * visibility and C linkage); an array of that name that the module only
 * reaches through a library it depends on does not count. A module without
 * the array exports no ordinals. When an ordinal stands in the table more
 * than once, its first record counts.
 *
 * Names. GetProcAddress by name gives only functions and data that the module
 * itself defines, as a Windows export table holds only the module's own
 * exports: a symbol of a library that the module depends on is not found
 * through it.
 *
 * Module handles are reference-counted per module as on Windows: loading the
 * same library again gives the same handle, and it stays loaded until
 * FreeLibrary has been called once per load.
 *
 * Error mode. SetErrorMode keeps one mode for the whole process. No call of
 * this layer ever shows a critical-error box, so the mode changes no call's
 * behaviour; it is kept and reported as Windows keeps it.
 *
 * Thread safety: every call may be made from any thread.
 */
#ifndef TOBJPLAT_LOADER_H
#define TOBJPLAT_LOADER_H

#include "tobjplat/win32/base.h"

typedef unsigned int UINT;
typedef intptr_t(WINAPI *FARPROC)(void);

/* The name pointer of GetProcAddress that stands for an ordinal: a value below
 * 0x10000, the ordinal in its low 16 bits. */
#define MAKEINTRESOURCEA(i) ((LPSTR)(uintptr_t)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)

/* Error codes of the loader. */
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_BAD_EXE_FORMAT 193

/* Error mode flags, with their Win32 values. */
#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004
#define SEM_NOOPENFILEERRORBOX 0x8000

/* The ordinal table of a module, see above. */
#define TOBJ_ORDINAL_TABLE_SYMBOL "tobj_ordinals"
typedef struct _TOBJ_ORDINAL_ENTRY {
    WORD wOrdinal;
    FARPROC pfn;
} TOBJ_ORDINAL_ENTRY;

/*
 * Loads the library at lpLibFileName (a path, or a bare file name that the
 * system's library search finds) with all its dependencies, and gives its
 * handle; null on failure with the last error:
 *   ERROR_INVALID_PARAMETER  lpLibFileName null or empty;
 *   ERROR_MOD_NOT_FOUND      no such file, or a library it depends on is
 *                            missing;
 *   ERROR_ACCESS_DENIED      the file may not be read, or is a folder;
 *   ERROR_BAD_EXE_FORMAT     the file is no shared library of this machine
 *                            (not ELF, or of another class or machine);
 *   ERROR_PROC_NOT_FOUND     a symbol it needs is defined nowhere.
 * Nothing stays loaded after a failure.
 */
TOBJPLAT_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);

/*
 * The function of hModule named lpProcName, or, when lpProcName is an ordinal
 * (IS_INTRESOURCE), the function of that ordinal in the module's ordinal
 * table. Null on failure with the last error:
 *   ERROR_INVALID_HANDLE   hModule is no handle of a loaded module;
 *   ERROR_PROC_NOT_FOUND   no such name or ordinal (ordinal 0 included).
 */
TOBJPLAT_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

/*
 * Drops one load of hModule; the module is unloaded with its last load, and its
 * handle is no handle any more. FALSE with ERROR_INVALID_HANDLE when hModule is
 * no handle of a loaded module.
 */
TOBJPLAT_API BOOL WINAPI FreeLibrary(HMODULE hModule);

/* Sets the process's error mode to uMode and gives the mode it replaces (0 at
 * the start of the process). */
TOBJPLAT_API UINT WINAPI SetErrorMode(UINT uMode);

#endif

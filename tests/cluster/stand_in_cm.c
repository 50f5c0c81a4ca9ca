/* Stand-ins for the cluster manager library in the binding tests: ordinal n
 * gives n. Built with ORDINALS (how many, from 1) and NAMED (the functions
 * are visible under names of their own, else only the ordinal table is). The
 * error mode in force while the module was loaded is kept for the tests. */
#include <windows.h>

#ifdef NAMED
#define FUNCTION __attribute__((visibility("default")))
#else
#define FUNCTION static
#endif

static UINT g_modeAtLoad;

__attribute__((constructor)) static void NoteErrorMode(void) {
    g_modeAtLoad = SetErrorMode(0);
    SetErrorMode(g_modeAtLoad);
}

__attribute__((visibility("default"))) UINT stand_in_mode_at_load(void) { return g_modeAtLoad; }

#define ORDINAL(n) \
    FUNCTION int stand_in_##n(void) { return n; }
ORDINAL(1) ORDINAL(2) ORDINAL(3) ORDINAL(4) ORDINAL(5) ORDINAL(6) ORDINAL(7) ORDINAL(8)
ORDINAL(9) ORDINAL(10) ORDINAL(11) ORDINAL(12) ORDINAL(13) ORDINAL(14) ORDINAL(15) ORDINAL(16)

#define ENTRY(n) {n, (FARPROC)(void (*)(void))stand_in_##n},
__attribute__((visibility("default"))) const TOBJ_ORDINAL_ENTRY tobj_ordinals[] = {
    ENTRY(1) ENTRY(2) ENTRY(3) ENTRY(4) ENTRY(5) ENTRY(6) ENTRY(7) ENTRY(8)
    ENTRY(9) ENTRY(10) ENTRY(11) ENTRY(12) ENTRY(13) ENTRY(14) ENTRY(15)
#if ORDINALS >= 16
    ENTRY(16)
#endif
    {0, NULL},
};

/* Modules that the loader tests load: built several times with different
 * definitions (see ../CMakeLists.txt). */
#include <windows.h>

#define VISIBLE __attribute__((visibility("default")))

VISIBLE int module_first(void) { return 101; }
VISIBLE int module_second(void) { return 102; }

#ifdef WITH_TABLE
/* Ordinal 2 stands twice: the first record counts. */
VISIBLE const TOBJ_ORDINAL_ENTRY tobj_ordinals[] = {
    {1, (FARPROC)(void (*)(void))module_first},
    {2, (FARPROC)(void (*)(void))module_second},
    {2, (FARPROC)(void (*)(void))module_first},
    {7, (FARPROC)(void (*)(void))module_first},
    {0, NULL},
};
#endif

#ifdef WITH_UNDEFINED
extern int tobj_defined_nowhere(void);
VISIBLE int module_calls_nowhere(void) { return tobj_defined_nowhere(); }
#endif

/* A module that defines no ordinal table and no function of its own, linked
 * with one that does: what the loader finds through it is only its own. */
#include <windows.h>

__attribute__((visibility("default"))) int dependent_own(void) { return 201; }

/* A stand-in for the cluster manager DLL: ordinal n gives n. Its functions
 * are exported by ordinal only (NONAME in the .def that the build writes), so
 * the binding can only find them by ordinal. */
#include <windows.h>

#define ORDINAL(n) \
    int __cdecl StandIn##n(void) { return n; }
ORDINAL(1) ORDINAL(2) ORDINAL(3) ORDINAL(4) ORDINAL(5) ORDINAL(6) ORDINAL(7) ORDINAL(8)
ORDINAL(9) ORDINAL(10) ORDINAL(11) ORDINAL(12) ORDINAL(13) ORDINAL(14) ORDINAL(15)
ORDINAL(16)

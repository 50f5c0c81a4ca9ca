/*
 * The DOS device table of a node: each name maps to an ordered list of targets,
 * most recent first; the first target is the one in effect. The same (name,
 * target) pair may stand in the list more than once. Names compare without
 * regard to the case of ASCII letters. The table lives in the node's machine.db;
 * every call that changes it is one transaction, so concurrent processes of one
 * node see each call whole.
 *
 * Thread safety: all calls may be made from any thread and any process.
 */
#ifndef TOBJPLAT_DOSDEV_H
#define TOBJPLAT_DOSDEV_H

#include "tobjplat/win32/base.h"

/*
 * With a null lpDeviceName: every defined name, as a name list (NUL-terminated
 * names one after another, then an empty name), in the order in which the names
 * were first defined. With a name: its targets, most recent first, as a name list.
 * Result: the characters stored, both final NULs included (an empty table gives
 * the empty list: one NUL, result 1); 0 on failure with
 *   ERROR_FILE_NOT_FOUND      the name is not defined;
 *   ERROR_INSUFFICIENT_BUFFER the list does not fit ucchMax characters, or
 *                             lpTargetPath is null (nothing is promised about
 *                             the buffer's content);
 *   ERROR_PATH_NOT_FOUND      no machine root, or the root holds no node.
 */
TOBJPLAT_API DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath,
                                          DWORD ucchMax);

/* Flag words of DefineDosDeviceA. */
#define DDD_RAW_TARGET_PATH 0x00000001
#define DDD_REMOVE_DEFINITION 0x00000002
#define DDD_EXACT_MATCH_ON_REMOVE 0x00000004

/*
 * Changes the mappings of lpDeviceName, one transaction:
 *   DDD_RAW_TARGET_PATH (1): puts lpTargetPath in front of the name's targets
 *     (defining the name if it had none); the same pair may be pushed again.
 *   DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE (7):
 *     removes the most recent mapping of the name to lpTargetPath (targets
 *     compared without regard to ASCII case); a name left without targets is no
 *     longer defined.
 * Result: TRUE, or FALSE with
 *   ERROR_INVALID_PARAMETER any other flag word, or a null or empty name or target;
 *   ERROR_FILE_NOT_FOUND    (flags 7) the name has no mapping to that target;
 *   ERROR_PATH_NOT_FOUND    no machine root, or the root holds no node.
 */
TOBJPLAT_API BOOL WINAPI DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName,
                                          LPCSTR lpTargetPath);

#endif

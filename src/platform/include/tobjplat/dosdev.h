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

#include "tobjplat/base.h"

/*
 * With a null lpDeviceName: every defined name, as a name list (NUL-terminated
 * names one after another, then an empty name), in the order in which the names
 * were first defined. With a name: its targets, most recent first, as a name list.
 * Result: the characters stored, both final NULs included; 0 on failure with
 *   ERROR_FILE_NOT_FOUND      the name is not defined;
 *   ERROR_INSUFFICIENT_BUFFER the list does not fit ucchMax characters (nothing
 *                             is promised about the buffer's content);
 *   ERROR_PATH_NOT_FOUND      no machine root, or the root holds no node.
 */
TOBJPLAT_API DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath,
                                          DWORD ucchMax);

#endif

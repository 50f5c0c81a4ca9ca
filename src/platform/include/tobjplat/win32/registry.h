/*
 * The registry of a node: four predefined root keys, each the top of a tree of
 * keys; every key holds named values of a type and a byte string. It lives in
 * the node's machine.db; every call that changes it is one transaction, so
 * concurrent processes of one node see each change whole.
 *
 * Names: a key path is key names joined by "\" (one trailing "\" is allowed; an
 * empty name inside the path, or a path that starts with "\", is
 * ERROR_BAD_PATHNAME). A key name holds at most 255 characters. Key and value
 * names compare without regard to the case of ASCII letters and keep the
 * spelling they were made with. A null or empty value name is the key's
 * unnamed (default) value.
 *
 * Values: the type is stored as given (REG_SZ 1 ... REG_MULTI_SZ 7, or any other
 * number) and the data byte for byte: no terminator is added or removed, and
 * the size reported is the size stored. Values are enumerated in the order in
 * which they were first set; setting a value again keeps its place.
 *
 * Handles: the predefined keys are constants that are never opened or closed;
 * they stand for the node of TOBJ_MACHINE at each call. A handle that a call
 * opens stands for its key on the node it was opened on, until RegCloseKey.
 * Access: a handle carries the rights asked for when it was opened (RegOpenKeyA
 * and the predefined keys: all rights); reading values needs KEY_QUERY_VALUE,
 * enumerating subkeys KEY_ENUMERATE_SUB_KEYS, changing values KEY_SET_VALUE,
 * else ERROR_ACCESS_DENIED. Opening or making a subkey needs no right on the
 * handle it starts from. Keys are never removed, so a handle never outlives
 * its key.
 *
 * Results: every call returns its Win32 error code (ERROR_SUCCESS on success)
 * and leaves the thread's last error as it was. Common failures of every call:
 *   ERROR_INVALID_HANDLE  the key is neither a predefined key nor a handle that
 *                         is open (never opened, or closed already);
 *   ERROR_PATH_NOT_FOUND  no machine root, or the root holds no node;
 *   other codes           a failure of the node's database (for instance
 *                         ERROR_BUSY when another process held it too long).
 *
 * Thread safety: all calls may be made from any thread and any process; one
 * handle may be used by several threads.
 *
 * Another node's registry: RegConnectRegistryA gives a handle of that node's
 * HKEY_LOCAL_MACHINE, served by its node agent (tobjnode) over the cluster's
 * network; the connection is authenticated by this node's copy of the cluster
 * key (<root>/cluster.key). Such a handle and the keys opened from it carry
 * KEY_READ at most: RegOpenKeyExA, RegOpenKeyA, RegQueryValueExA,
 * RegEnumValueA and RegCloseKey go to the agent with the same buffer rules as
 * here; RegSetValueExA, RegDeleteValueA and RegCreateKeyExA give
 * ERROR_ACCESS_DENIED and change nothing; RegEnumKeyA gives ERROR_NOT_SUPPORTED.
 * Failures of a remote handle besides the registry's own codes:
 *   ERROR_UNEXP_NET_ERR  the connection broke or the agent did not answer
 *                        within a few seconds (the handle stays open; close it);
 *   ERROR_NOT_SUPPORTED  a value larger than one reply carries (256 KiB) was
 *                        asked for with a buffer that would hold it (its size
 *                        and type are still reported).
 * The process keeps its connection to a node's agent for about a second after
 * its last request, so that the next calls for that node (registry, share
 * check, pipe) go over it, then closes it; one that its agent closed
 * meanwhile is replaced by a fresh one.
 */
#ifndef TOBJPLAT_REGISTRY_H
#define TOBJPLAT_REGISTRY_H

#include "tobjplat/win32/base.h"

typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

/* The predefined keys, with their Win32 handle values (sign-extended on 64 bits). */
#define HKEY_CLASSES_ROOT ((HKEY)(intptr_t)(LONG)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(intptr_t)(LONG)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(intptr_t)(LONG)0x80000002)
#define HKEY_USERS ((HKEY)(intptr_t)(LONG)0x80000003)

/* Access rights of a key handle. Like the system's, these constants and the
 * ones below are signed 32-bit, so comparisons and formats behave alike on both. */
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_EXECUTE 0x00020019
#define KEY_ALL_ACCESS 0x000F003F
#define MAXIMUM_ALLOWED 0x02000000
#define GENERIC_ALL 0x10000000
/* GENERIC_READ and GENERIC_WRITE (tobjplat/files.h) give KEY_READ and KEY_WRITE;
 * GENERIC_ALL and MAXIMUM_ALLOWED give every right. */

/* Options and dispositions of RegCreateKeyExA. */
#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

/* Value types. */
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7

/*
 * Opens the key lpSubKey under hKey with all rights (a null or empty lpSubKey
 * opens hKey's own key anew). *phkResult is the new handle on success; on
 * failure it is set to null.
 *   ERROR_FILE_NOT_FOUND  no such key;   ERROR_BAD_PATHNAME  a malformed path;
 *   ERROR_INVALID_PARAMETER  phkResult is null, or a key name is too long.
 */
TOBJPLAT_API LONG WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);

/*
 * As RegOpenKeyA, with the rights samDesired. ulOptions must be 0 (else
 * ERROR_INVALID_PARAMETER, *phkResult null).
 */
TOBJPLAT_API LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions,
                                       REGSAM samDesired, PHKEY phkResult);

/*
 * Opens the key lpSubKey under hKey with the rights samDesired, making it and
 * every missing key above it first, in one transaction. lpClass and
 * lpSecurityAttributes are ignored. *lpdwDisposition (when given) is
 * REG_CREATED_NEW_KEY when the last key of the path was made,
 * REG_OPENED_EXISTING_KEY when it was there. Failures set *phkResult to null
 * and make no key:
 *   ERROR_INVALID_PARAMETER  Reserved not 0, dwOptions not
 *                            REG_OPTION_NON_VOLATILE (volatile keys are not
 *                            offered), phkResult null, lpSubKey null, or a key
 *                            name that is too long;
 *   ERROR_BAD_PATHNAME       a malformed path.
 */
TOBJPLAT_API LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved,
                                         LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                                         LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                         PHKEY phkResult, LPDWORD lpdwDisposition);

/* Closes a handle that a call opened; a predefined key is left as it is (success). */
TOBJPLAT_API LONG WINAPI RegCloseKey(HKEY hKey);

/*
 * Reads the value lpValueName of hKey. lpReserved must be null. When given,
 * *lpType receives the type and *lpcbData the stored size in bytes.
 *   lpData null:       a size query; success with *lpcbData the stored size.
 *   lpData given:      *lpcbData (in) is the buffer's size; the data is copied
 *                      when it fits. ERROR_MORE_DATA when it does not:
 *                      *lpcbData is then the stored size, *lpType is set, and
 *                      nothing is promised about the buffer.
 *   lpData given without lpcbData: ERROR_INVALID_PARAMETER.
 *   ERROR_FILE_NOT_FOUND  no such value (nothing is written then).
 */
TOBJPLAT_API LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

/*
 * Sets the value lpValueName of hKey to dwType and the cbData bytes at lpData
 * (a null lpData is allowed only with cbData 0), in one transaction; a value of
 * that name is replaced. Reserved is ignored, as on Windows.
 *   ERROR_INVALID_PARAMETER  lpData null with cbData above 0.
 */
TOBJPLAT_API LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved,
                                        DWORD dwType, const BYTE *lpData, DWORD cbData);

/*
 * The value at index dwIndex of hKey (0 is the first). *lpcchValueName (in) is
 * the name buffer's size in characters, terminator included; on success it is
 * the name's length without the terminator. lpType, lpData and lpcbData work
 * as in RegQueryValueExA (lpData null: a size query). lpReserved must be null.
 *   ERROR_NO_MORE_ITEMS  dwIndex is past the last value (nothing is written);
 *   ERROR_MORE_DATA      the name or the data does not fit: *lpcchValueName is
 *                        the name's length, *lpcbData the stored size, *lpType
 *                        the type; nothing is promised about the two buffers;
 *   ERROR_INVALID_PARAMETER  lpValueName or lpcchValueName null, lpReserved
 *                        given, or lpData given without lpcbData.
 */
TOBJPLAT_API LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName,
                                       LPDWORD lpcchValueName, LPDWORD lpReserved,
                                       LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

/*
 * The name of the subkey at index dwIndex of hKey, in the order of the names
 * compared without regard to ASCII case, into lpName of cchName characters.
 *   ERROR_NO_MORE_ITEMS  dwIndex is past the last subkey;
 *   ERROR_MORE_DATA      the name and its terminator do not fit;
 *   ERROR_INVALID_PARAMETER  lpName null.
 */
TOBJPLAT_API LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);

/* Removes the value lpValueName of hKey. ERROR_FILE_NOT_FOUND: no such value. */
TOBJPLAT_API LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);

/*
 * A handle of hKey on the machine lpMachineName: "\\" followed by a host name
 * or a dotted IPv4 address (the backslashes may be left out). A null or empty
 * name is this machine: *phkResult is hKey itself. The host name is looked up as
 * gethostbyname looks it up (tobjplat/winsock.h: the cluster's hosts file
 * first), without the need of WSAStartup; the agent is reached on this node's
 * AgentPort (the cluster's agent port). The connection and the handshake take at most a
 * few seconds. Failures set *phkResult to null:
 *   ERROR_INVALID_HANDLE     hKey is not a predefined key;
 *   ERROR_ACCESS_DENIED      hKey is not HKEY_LOCAL_MACHINE (for another machine),
 *                            this node holds no cluster key, or the agent
 *                            refused it;
 *   ERROR_BAD_NETPATH        the name does not resolve, or no agent answers;
 *   ERROR_INVALID_NAME       a name that holds a backslash after its host;
 *   ERROR_INVALID_PARAMETER  phkResult is null.
 */
TOBJPLAT_API LONG WINAPI RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult);

#endif

// The registry readers of the cluster subsystem: the general reader, which
// takes the root key by name, reaches another machine's registry and turns
// every failure into a small result code of its own, and the simple reader of
// one value under HKEY_LOCAL_MACHINE with the raw Windows error code. Neither
// writes to the registry or to the log.
#pragma once

#include <windows.h>

// The general reader asks for at most this many bytes and may write one zero
// byte behind them, so its buffer holds kRegistryValueBufferSize bytes.
constexpr DWORD kRegistryValueMaxData = 1024;
constexpr DWORD kRegistryValueBufferSize = kRegistryValueMaxData + 1;
// The simple reader's buffer.
constexpr DWORD kLocalMachineValueSize = 256;

// Result codes of the general reader.
constexpr int kRegOk = 0;
constexpr int kRegUnknownRoot = 60;
constexpr int kRegNoConnection = 30;
constexpr int kRegNotFound = 22;
constexpr int kRegAccessDenied = 27;
constexpr int kRegWriteProtected = 21;
constexpr int kRegSharingViolation = 53;
constexpr int kRegLockViolation = 54;
constexpr int kRegOtherError = 29;

// Kinds of value the general reader reports.
constexpr DWORD kRegKindText = 0;
constexpr DWORD kRegKindNumber = 1;
constexpr DWORD kRegKindTextList = 2;

// Reads `valueName` of `keyPath` under the root key named `rootName` ("HKEY_..."
// in any letter case) into `buffer` (kRegistryValueBufferSize bytes), on the
// machine `machineName` ("\\" and a name or address) or, for null, this one.
// Gives a result code; on success *kind, *length and *expand are set and a text
// value ends with a zero byte behind its data.
int ReadRegistryValue(const char *rootName, const char *keyPath, const char *valueName,
                      char *buffer, DWORD *kind, DWORD *length, DWORD *expand,
                      const char *machineName);

// ReadRegistryValue without the kind, the length and the expand flag.
int ReadRegistryString(const char *rootName, const char *keyPath, const char *valueName,
                       char *buffer, const char *machineName);

// Reads `valueName` of `keyPath` under the local HKEY_LOCAL_MACHINE into
// `buffer` (kLocalMachineValueSize bytes), adding no terminator. 1 on success
// (*error untouched), else 0 with *error the Windows error code.
int ReadLocalMachineValue(const char *keyPath, const char *valueName, char *buffer, DWORD *error);

// The steps of the general reader.
// The predefined key of `rootName`, or of the remote machine's registry when
// `machineName` is given: 0, 60 (unknown name) or 30 (no connection).
int OpenRegistryRoot(const char *rootName, HKEY *key, const char *machineName);
// The result code of a Windows error code.
int MapRegistryError(LONG error);
// Closes `opened`, and `root` when it came from a remote connection; gives
// MapRegistryError(error).
int CloseRegistryKeys(HKEY opened, LONG error, const char *machineName, HKEY root);

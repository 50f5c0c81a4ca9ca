/*
 * Registry values that a Wine test writes into the prefix, and their undoing:
 * the prefix is shared by the Wine tests of one run, so every value a test
 * writes is put back as it was (or deleted), and a key the test made is removed.
 */
#ifndef TOBJ_WINE_REGISTRY_H
#define TOBJ_WINE_REGISTRY_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One value of a key under HKEY_LOCAL_MACHINE, as it stood before the test. */
typedef struct {
    const char *keyPath;
    const char *valueName;
    int keyMade;   /* the test made the key: it is removed at the end */
    int existed;   /* the value stood there: it is written back at the end */
    DWORD type;
    DWORD size;
    BYTE data[4096];
} KitSavedValue;

/* Opens keyPath under HKEY_LOCAL_MACHINE with all rights, making it when it is
 * missing; null after a failed check. */
HKEY KitOpenOrMakeKey(const char *keyPath, int *made);

/* Notes the value as it stands (making the key when it is missing). */
void KitSaveValue(KitSavedValue *saved, const char *keyPath, const char *valueName);

/* Puts the value back as it stood, or deletes it; removes the key if it was made. */
void KitRestoreValue(const KitSavedValue *saved);

/* Sets the value (the key must exist); checks that the system took it. */
void KitSetValue(const char *keyPath, const char *valueName, DWORD type, const void *data,
                 DWORD size);

/* The value's bytes into data (size bytes); its stored length, or -1 when it is
 * missing (or does not fit, after a failed check). */
long KitGetValue(const char *keyPath, const char *valueName, void *data, DWORD size);

/* Whether keyPath under HKEY_LOCAL_MACHINE can be opened. */
int KitKeyExists(const char *keyPath);

#ifdef __cplusplus
}
#endif

#endif

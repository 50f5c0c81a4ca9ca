/*
 * Lets a test change values under HKEY_LOCAL_MACHINE and undo it. KitSaveValue runs before the
 * first KitSetValue on a value and KitRestoreValue after the last; between them the KitSavedValue
 * carries the old bytes, their type and whether the key had to be made. A failed call is counted
 * through KIT_CHECK and the program goes on, so the callers of KitOpenOrMakeKey test its handle
 * before they use it.
 */
#include "wine_registry.h"

#include <string.h>

#include "wine_kit.h"

HKEY KitOpenOrMakeKey(const char *keyPath, int *made) {
    HKEY key = NULL;
    DWORD disposition = 0;
    const LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, NULL,
                                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &key,
                                        &disposition);
    KIT_CHECK(result == ERROR_SUCCESS, "can't open or make %s: %ld", keyPath, result);
    /* Stays 0 on failure too, so a restore doesn't try to remove a key that was never made. */
    if (made != NULL)
        *made = result == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return result == ERROR_SUCCESS ? key : NULL;
}

void KitSaveValue(KitSavedValue *saved, const char *keyPath, const char *valueName) {
    memset(saved, 0, sizeof *saved);
    /* Only the pointers are kept: both strings must live until KitRestoreValue. */
    saved->keyPath = keyPath;
    saved->valueName = valueName;
    HKEY key = KitOpenOrMakeKey(keyPath, &saved->keyMade);
    if (key == NULL)
        return;
    /* Capacity going in, byte count coming out; KitRestoreValue writes back exactly that many
       bytes. */
    saved->size = sizeof saved->data;
    const LONG result =
        RegQueryValueExA(key, valueName, NULL, &saved->type, saved->data, &saved->size);
    KIT_CHECK(result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND,
              "can't save %s of %s: %ld", valueName, keyPath, result);
    saved->existed = result == ERROR_SUCCESS;
    RegCloseKey(key);
}

void KitRestoreValue(const KitSavedValue *saved) {
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, saved->keyPath, 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS) {
        KIT_CHECK(0, "%s is gone", saved->keyPath);
        return;
    }
    LONG result;
    if (saved->existed) {
        result = RegSetValueExA(key, saved->valueName, 0, saved->type, saved->data, saved->size);
    } else {
        result = RegDeleteValueA(key, saved->valueName);
        /* The value may already be absent, for example when the test deleted it itself; that is
           the state wanted. */
        if (result == ERROR_FILE_NOT_FOUND)
            result = ERROR_SUCCESS;
    }
    KIT_CHECK(result == ERROR_SUCCESS, "can't put back %s of %s: %ld", saved->valueName,
              saved->keyPath, result);
    RegCloseKey(key);
    /* RegDeleteKeyA refuses a key that has subkeys, so whatever a test made below it must be gone
       by now. */
    if (saved->keyMade) {
        result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, saved->keyPath);
        KIT_CHECK(result == ERROR_SUCCESS, "can't remove %s: %ld", saved->keyPath, result);
    }
}

void KitSetValue(const char *keyPath, const char *valueName, DWORD type, const void *data,
                 DWORD size) {
    HKEY key = KitOpenOrMakeKey(keyPath, NULL);
    if (key == NULL)
        return;
    const LONG result = RegSetValueExA(key, valueName, 0, type, (const BYTE *)data, size);
    KIT_CHECK(result == ERROR_SUCCESS, "can't set %s of %s: %ld", valueName, keyPath, result);
    RegCloseKey(key);
}

long KitGetValue(const char *keyPath, const char *valueName, void *data, DWORD size) {
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return -1;
    /* In and out like the size above: a REG_DWORD read into 16 bytes returns 4. */
    DWORD stored = size;
    const LONG result = RegQueryValueExA(key, valueName, NULL, NULL, (BYTE *)data, &stored);
    RegCloseKey(key);
    KIT_CHECK(result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND,
              "can't read %s of %s: %ld", valueName, keyPath, result);
    return result == ERROR_SUCCESS ? (long)stored : -1;
}

int KitKeyExists(const char *keyPath) {
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    RegCloseKey(key);
    return 1;
}

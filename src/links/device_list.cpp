// The defined-device list: a snapshot of every DOS device name that has at least
// one hard-disk target, with those targets, and its release.
#include "links/links_private.h"
#include "support/alloc.h"
#include "support/text.h"

namespace {

enum class Listing { Listed, Failed, NoMemory };

// Reads the name list of `name`'s targets (of every name when null) into *block
// of *size bytes, growing both by kDeviceBlockStep, content kept, while the
// system finds the block too small. *stored: the bytes stored. On any result the
// block stays the caller's.
Listing ReadList(const char *name, char **block, DWORD *size, DWORD *stored) {
    for (;;) {
        *stored = QueryDosDeviceA(name, *block, *size);
        if (*stored != 0) {
            if (*stored > *size)
                *stored = *size;
            return Listing::Listed;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || *size >= kMaxDeviceBlockSize)
            return Listing::Failed;
        char *grown = static_cast<char *>(TobjGrow(*block, *size, *size + kDeviceBlockStep));
        if (grown == nullptr)
            return Listing::NoMemory;
        *block = grown;
        *size += kDeviceBlockStep;
    }
}

int IsHarddiskTarget(const char *target) {
    return TobjEqualNoCase(target, kHarddiskPrefix, kHarddiskPrefixLength);
}

// The record of `name` with its hard-disk targets, read into a block of
// *targetSize bytes (a size that grows for the names that follow). Null in
// *device when the name is left out: its targets can't be read or none is a
// hard-disk target. False when memory ran out.
bool MakeDevice(char *name, DWORD *targetSize, DOSDEVICE **device) {
    *device = nullptr;
    char *targets = static_cast<char *>(TobjAlloc(*targetSize));
    if (targets == nullptr)
        return false;
    DWORD stored = 0;
    const Listing read = ReadList(name, &targets, targetSize, &stored);
    if (read != Listing::Listed) {
        TobjFree(targets);
        return read != Listing::NoMemory;
    }
    DWORD count = 0;
    ForEachListString(targets, stored, [&](char *target) {
        count += IsHarddiskTarget(target);
        return true;
    });
    if (count == 0) {
        TobjFree(targets);
        return true;
    }
    DOSDEVICE *made = static_cast<DOSDEVICE *>(TobjAlloc(sizeof(DOSDEVICE)));
    char **matching = static_cast<char **>(TobjAlloc(count * sizeof(char *)));
    if (made == nullptr || matching == nullptr) {
        TobjFree(made);
        TobjFree(matching);
        TobjFree(targets);
        return false;
    }
    DWORD next = 0;
    ForEachListString(targets, stored, [&](char *target) {
        if (IsHarddiskTarget(target))
            matching[next++] = target;
        return true;
    });
    made->pszName = name;
    made->nTargets = count;
    made->bDriveLetter = IsDriveLetterName(name) ? 1 : 0;
    made->apszTargets = matching;
    made->pTargetBuffer = targets;
    made->pNameBuffer = nullptr;
    made->pNextDevice = nullptr;
    *device = made;
    return true;
}

} // namespace

DOSDEVICE *__cdecl GetListOfDefinedDevices(void) {
    DWORD nameSize = kDeviceBlockStep;
    char *names = static_cast<char *>(TobjAlloc(nameSize));
    if (names == nullptr)
        return nullptr;
    DWORD stored = 0;
    if (ReadList(nullptr, &names, &nameSize, &stored) != Listing::Listed) {
        TobjFree(names);
        return nullptr;
    }

    DWORD targetSize = kDeviceBlockStep;
    DOSDEVICE *first = nullptr;
    DOSDEVICE *last = nullptr;
    const bool enoughMemory = ForEachListString(names, stored, [&](char *name) {
        DOSDEVICE *device = nullptr;
        if (!MakeDevice(name, &targetSize, &device))
            return false;
        if (device == nullptr)
            return true;
        if (first == nullptr) {
            device->pNameBuffer = names;
            first = device;
        } else {
            last->pNextDevice = device;
        }
        last = device;
        return true;
    });

    // Without memory for a part of the list, none of it is given: a caller can't
    // tell a cut list from a whole one.
    if (!enoughMemory || first == nullptr) {
        if (first != nullptr)
            ReleaseListOfDevices(first);
        else
            TobjFree(names);
        return nullptr;
    }
    return first;
}

void __cdecl ReleaseListOfDevices(DOSDEVICE *pFirst) {
    if (pFirst == nullptr)
        return;
    char *names = pFirst->pNameBuffer;
    for (DOSDEVICE *device = pFirst; device != nullptr;) {
        DOSDEVICE *next = device->pNextDevice;
        TobjFree(device->pTargetBuffer);
        TobjFree(device->apszTargets);
        TobjFree(device);
        device = next;
    }
    TobjFree(names);
}

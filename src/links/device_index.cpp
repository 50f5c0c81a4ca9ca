// A hash table over a defined-device list for the conflict sweep of a
// regeneration: the sweep of each partition opens only the records whose name
// or a target may be the one it looks for, instead of every record.
#include "links/links_private.h"
#include "support/alloc.h"
#include "support/text.h"

DWORD DeviceTextHash(const char *text) {
    // FNV-1a over the ASCII lower case: texts equal but for case hash alike.
    DWORD hash = 2166136261u;
    for (; *text != '\0'; ++text)
        hash = (hash ^ static_cast<unsigned char>(TobjAsciiLower(*text))) * 16777619u;
    return hash;
}

namespace {

void Put(DEVICEINDEX *index, DWORD hash, DWORD device) {
    DWORD at = hash & index->dwMask;
    while (index->pEntries[at].nDevice != kNoDevice)
        at = (at + 1) & index->dwMask;
    index->pEntries[at] = DEVICEINDEXENTRY{hash, device};
}

} // namespace

DEVICEINDEX *MakeDeviceIndex(DOSDEVICE *devices) {
    DWORD count = 0;
    DWORD keys = 0;
    for (const DOSDEVICE *d = devices; d != nullptr; d = d->pNextDevice) {
        ++count;
        keys += 1 + d->nTargets;
    }
    if (count == 0)
        return nullptr;
    DWORD entries = 16;
    while (entries < 2 * keys)
        entries *= 2;
    // One block: the header, the records, the entries.
    const SIZE_T size = sizeof(DEVICEINDEX) + count * sizeof(DOSDEVICE *) +
                        entries * sizeof(DEVICEINDEXENTRY);
    auto *index = static_cast<DEVICEINDEX *>(TobjAlloc(size));
    if (index == nullptr)
        return nullptr;
    index->nDevices = count;
    index->apDevices = reinterpret_cast<DOSDEVICE **>(index + 1);
    index->dwMask = entries - 1;
    index->pEntries = reinterpret_cast<DEVICEINDEXENTRY *>(index->apDevices + count);
    for (DWORD i = 0; i < entries; ++i)
        index->pEntries[i] = DEVICEINDEXENTRY{0, kNoDevice};
    DWORD k = 0;
    for (DOSDEVICE *d = devices; d != nullptr; d = d->pNextDevice, ++k) {
        index->apDevices[k] = d;
        Put(index, DeviceTextHash(d->pszName), k);
        for (DWORD i = 0; i < d->nTargets; ++i)
            Put(index, DeviceTextHash(d->apszTargets[i]), k);
    }
    return index;
}

void FreeDeviceIndex(DEVICEINDEX *index) { TobjFree(index); }

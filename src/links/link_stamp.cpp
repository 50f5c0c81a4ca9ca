// The link stamp writer: a partition's name into the first bytes of its stamp
// sector, found and marked exactly as the reader finds and checks it.
#include <string.h>

#include "inventory/inventory_private.h"
#include "links/links_private.h"
#include "support/log.h"

namespace {

// Writes the sector buffer of `disk` at byte `offset`; 1 when the whole sector
// went out. A failed move counts as a failed write.
int WriteDiskSector(DISKINFO *disk, LONGLONG offset) {
    const DWORD size = disk->Geometry.BytesPerSector;
    DWORD written = 0;
    if (!MoveDiskPointer(disk->hDisk, offset) ||
        !WriteFile(disk->hDisk, disk->pSector, size, &written, nullptr)) {
        LogMessage("Error in Write of first sector error (%d)\n", static_cast<int>(GetLastError()));
        return 0;
    }
    if (written < size) {
        LogMessage("Error in write of first sector size(%d), write(%d)\n", static_cast<int>(size),
                   static_cast<int>(written));
        return 0;
    }
    return 1;
}

} // namespace

int WriteLinkStamp(DISKINFO *disk, PARTINFO *slot) {
    // The reader's own helpers: the 64-bit distance and the mark at bytes
    // 510-511, so that the sector written is the one read, at every sector size.
    const LONGLONG offset = StampSectorOffset(slot->StartingOffset.QuadPart, slot->HiddenSectors,
                                              disk->Geometry.BytesPerSector);
    if (!ReadDiskSector(disk, offset))
        return 0;
    if (!HasBootRecordMark(disk->pSector))
        return 0;

    BYTE *sector = disk->pSector;
    memcpy(sector, kStampMagic, kStampMagicLength);
    // The name field and the zero byte behind it.
    memset(sector + kStampNameOffset, 0, kStampNameSize + 1);
    const size_t length = strnlen(slot->szLinkName, sizeof slot->szLinkName - 1);
    memcpy(sector + kStampNameOffset, slot->szLinkName, length);
    return WriteDiskSector(disk, offset);
}

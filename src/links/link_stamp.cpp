// The link stamp writer: a partition's name into the first bytes of its stamp
// sector, found and marked exactly as the reader finds and checks it.
#include <string.h>

#include "inventory/inventory_private.h"
#include "links/links_private.h"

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
    return WriteDiskBytes(disk->hDisk, offset, sector, disk->Geometry.BytesPerSector);
}

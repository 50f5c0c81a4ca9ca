// The probe of one logical drive: its first sector must hold no FAT or NTFS
// file system, its stamp sector (the extended boot record in front of it) must
// carry the boot record signature, and a link stamp there names the partition.
#include <stdio.h>
#include <string.h>

#include "inventory/inventory_private.h"
#include "support/text.h"

namespace {

// A FAT boot sector in the sector buffer: by its OEM name "MSDOS" (DOS and NT
// FORMAT), or by its file-system type field, which every FAT formatter writes
// whatever OEM name it gives (mkfs.fat writes "mkfs.fat", Windows 9x "MSWIN4.1").
int HasFatBootSector(const DISKINFO *disk) {
    const char *sector = reinterpret_cast<const char *>(disk->pSector);
    return TobjEqualNoCase(sector + kFileSystemNameOffset, "MSDOS", 5) ||
           TobjEqualNoCase(sector + kFatTypeOffset, "FAT12   ", kFatTypeLength) ||
           TobjEqualNoCase(sector + kFatTypeOffset, "FAT16   ", kFatTypeLength) ||
           TobjEqualNoCase(sector + kFat32TypeOffset, "FAT32   ", kFatTypeLength);
}

// The name of the link stamp in the sector buffer: the bytes behind the magic up
// to the first zero byte, at most the whole field. Empty without a stamp.
void ReadStampName(const DISKINFO *disk, char (&name)[kStampNameSize + 1]) {
    const char *sector = reinterpret_cast<const char *>(disk->pSector);
    if (!TobjEqualNoCase(sector, kStampMagic, kStampMagicLength))
        return;
    const char *field = sector + kStampNameOffset;
    for (size_t i = 0; i < kStampNameSize && field[i] != '\0'; ++i)
        name[i] = field[i];
}

// Reads the sector at byte `offset` of the open disk into its sector buffer.
int ReadSector(DISKINFO *disk, LONGLONG offset, char (&failure)[kTransferFailureSize]) {
    return TransferSectors(disk->hDisk, offset, disk->pSector, disk->Geometry.BytesPerSector, 0,
                           failure);
}

} // namespace

BYTE *StampNameLastBytes(const DISKINFO *disk) {
    return reinterpret_cast<BYTE *>(disk->pSlots + disk->nSlots);
}

SIZE_T SlotArrayBytes(DWORD nSlots) { return (sizeof(PARTINFO) + 1) * SIZE_T{nSlots}; }

void GetStampNameField(const DISKINFO *disk, DWORD slot, char (&field)[kStampNameSize]) {
    const PARTINFO &s = disk->pSlots[slot];
    memcpy(field, s.szLinkName, kStampNameSize - 1);
    field[kStampNameSize - 1] = static_cast<char>(StampNameLastBytes(disk)[slot]);
}

int IsAcceptedType(BYTE type) {
    switch (type) {
    case PARTITION_FAT_12:
    case PARTITION_FAT_16:
    case PARTITION_HUGE:
    case PARTITION_FAT32:
    case PARTITION_FAT32_XINT13:
    case PARTITION_XINT13:
        return 1;
    default:
        return 0;
    }
}

ProbeFinding JudgePartition(DISKINFO *disk, const PARTITION_INFORMATION *entry, PARTINFO *slot,
                            NumbersMet *met, BYTE *nameLastByte,
                            char (&failure)[kTransferFailureSize]) {
    char name[kStampNameSize + 1] = {};

    if (!ReadSector(disk, entry->StartingOffset.QuadPart, failure))
        return kProbeUnread;
    if (HasBootRecordMark(disk->pSector)) {
        const char *fileSystem =
            reinterpret_cast<const char *>(disk->pSector) + kFileSystemNameOffset;
        if (HasFatBootSector(disk))
            return kProbeFatFileSystem;
        if (TobjEqualNoCase(fileSystem, "NTFS", 4))
            return kProbeNtfsFileSystem;
    }

    const LONGLONG stampOffset = StampSectorOffset(entry->StartingOffset.QuadPart,
                                                   entry->HiddenSectors,
                                                   disk->Geometry.BytesPerSector);
    if (!ReadSector(disk, stampOffset, failure))
        return kProbeUnread;
    if (!HasBootRecordMark(disk->pSector))
        return kProbeNoBootMark;
    ReadStampName(disk, name);
    // The byte of a full field that the slot's name can't hold.
    if (nameLastByte != nullptr)
        *nameLastByte = static_cast<BYTE>(name[kStampNameSize - 1]);

    slot->bLinked = name[0] != '\0' ? 1 : 0;
    if (disk->bRenumber == 0)
        disk->bRenumber = static_cast<DWORD>(IsBadPartitionNumber(met, entry->PartitionNumber));
    const DWORD number = entry->PartitionNumber;
    if (number <= kMaxPartitionNumber)
        met->bits[number / 8] |= static_cast<BYTE>(1u << (number % 8));
    FillPartInfo(slot, entry, name, disk->nDiskNumber);
    slot->bValid = 1;
    return kProbeEligible;
}

void FillPartInfo(PARTINFO *slot, const PARTITION_INFORMATION *entry, const char *name,
                  LONG diskNumber) {
    slot->StartingOffset = entry->StartingOffset;
    slot->HiddenSectors = entry->HiddenSectors;
    slot->PartitionLength = entry->PartitionLength;
    slot->PartitionNumber = entry->PartitionNumber;
    slot->DiskNumber = diskNumber;
    // A name field without a zero byte is cut to what a link name holds; its
    // last byte is kept apart (GetStampNameField), so that the name is refused
    // as it stands on the disk, never taken cut.
    if (name[0] != '\0')
        TobjCopyText(slot->szLinkName, sizeof slot->szLinkName, name);
    snprintf(slot->szDevicePath, sizeof slot->szDevicePath, "\\Device\\Harddisk%d\\Partition%d",
             static_cast<int>(diskNumber), static_cast<int>(entry->PartitionNumber));
}

int IsBadPartitionNumber(const NumbersMet *met, DWORD number) {
    if (number == 0 || number > kMaxPartitionNumber)
        return 1;
    return (met->bits[number / 8] >> (number % 8)) & 1;
}

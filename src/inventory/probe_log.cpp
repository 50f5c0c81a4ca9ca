// The probe as the scan runs it: a drive passed over for its file system or a
// failed read leaves a line in the log.
#include "inventory/inventory_private.h"
#include "support/log.h"

int ProbePartition(DISKINFO *disk, const PARTITION_INFORMATION *entry, PARTINFO *slot,
                   NumbersMet *met, BYTE *nameLastByte) {
    char failure[kTransferFailureSize];
    switch (JudgePartition(disk, entry, slot, met, nameLastByte, failure)) {
    case kProbeEligible:
        return 1;
    case kProbeUnread:
        LogMessage("%s\n", failure);
        return 0;
    case kProbeFatFileSystem:
        LogMessage("Partition contains a FAT(MSDOS) file system\n");
        return 0;
    case kProbeNtfsFileSystem:
        LogMessage("Partition contains a NTFS file system\n");
        return 0;
    default:
        return 0;
    }
}

// The two facts about a stamp sector that every user of the stamp shares: where
// the sector lies, and the boot record mark that makes it one.
#include "inventory/inventory_private.h"

namespace {

constexpr BYTE kBootMarkFirst = 0x55;
constexpr BYTE kBootMarkSecond = 0xAA;

} // namespace

int HasBootRecordMark(const BYTE *sector) {
    return sector[kBootMarkOffset] == kBootMarkFirst &&
                   sector[kBootMarkOffset + 1] == kBootMarkSecond
               ? 1
               : 0;
}

LONGLONG StampSectorOffset(LONGLONG startingOffset, DWORD hiddenSectors, DWORD bytesPerSector) {
    return startingOffset - static_cast<LONGLONG>(hiddenSectors) * static_cast<LONGLONG>(bytesPerSector);
}

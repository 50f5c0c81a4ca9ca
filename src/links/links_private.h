// Internal operations of link management: the DOS device link primitives, the
// drive-letter sweep, and the snapshot of the registry's persistent DOS device
// definitions, with the limits they share.
#pragma once

#include <stddef.h>

#include <windows.h>

#include "support/text.h"
#include "tobjlib.h"

// DefineDosDeviceA flag words: push a raw target in front of a name's targets,
// and remove one mapping whose target equals the given one.
constexpr DWORD kDefineRaw = DDD_RAW_TARGET_PATH;
constexpr DWORD kRemoveExact = DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE;

// DefineLink reads the link name's old targets into this many bytes; a name with
// more is redefined without clearing them.
constexpr DWORD kLinkTargetsSize = 1024;

// The defined-device list reads all names, and each name's targets, into blocks
// that start at this size and grow by it while the system finds them too small.
constexpr DWORD kDeviceBlockStep = 4096;
// Far above any DOS device table: a system that keeps answering "too small"
// can't make a block grow without end (256 steps).
constexpr DWORD kMaxDeviceBlockSize = 1024u * 1024u;

// A target beginning with this (any letter case) is a hard-disk target.
constexpr char kHarddiskPrefix[] = "\\Device\\Harddisk";
constexpr size_t kHarddiskPrefixLength = sizeof kHarddiskPrefix - 1;

// The drive-letter names swept from a device path, in this order.
constexpr char kDriveLetters[] = "abcdefghijklmnopqrstuvwxyz";

// The registry key of the persistent DOS device definitions the system makes at
// start, under HKEY_LOCAL_MACHINE.
constexpr char kDosDevicesKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\DOS Devices";

// Each enumeration step reads a value's name and data into buffers of this size,
// passing one byte less as their size, so that both always end with a NUL.
constexpr DWORD kRegDosDeviceTextSize = 100;

// One value of the DOS Devices key, as the registry value list holds it. Each
// record is one allocation; the list never leaves the library.
typedef struct _REGDOSDEVICE {
    char szTarget[kRegDosDeviceTextSize];    // the value's data, cut at 99 bytes
    char szValueName[kRegDosDeviceTextSize]; // the DOS device name
    struct _REGDOSDEVICE *pNextValue;
} REGDOSDEVICE;

// Makes `devicePath` the target in effect of `linkName`. When the name's first
// target is the device path already (any letter case), nothing changes; else
// every target that fits kLinkTargetsSize bytes is removed and the device path
// pushed in front, logging "Created Link:...". 1 when the name ends pointing at
// the device path, 0 when the definition failed (not logged).
int DefineLink(const char *linkName, const char *devicePath);

// Removes every mapping of `name` to `target`, one line "Deleted Link: ..." for
// each. Nonzero when none is left; 0 (logged with the system's code) when a
// removal failed for another reason than the mapping's absence.
int RemoveLink(const char *name, const char *target);

// Removes the drive-letter names a: to z: from `devicePath`; all 26 are tried.
// Nonzero when every one of them was left without a mapping to the path, 0 when
// the removal of at least one failed (each failure logged by RemoveLink).
int RemoveDriveLetters(const char *devicePath);

// Nonzero when `name` starts with an ASCII letter and is exactly 2 characters
// long or has a colon second (so C:, AB and C:X pass), else 0.
int IsDriveLetterName(const char *name);

// Calls `visit` for each whole string of the name list at `list` (`stored`
// bytes), in order, up to the empty string that ends it or until `visit` gives
// false (then gives false). A string whose NUL is not among the bytes stored is
// not whole: a list without its closing empty string is never read past them.
template <typename Visit> bool ForEachListString(char *list, DWORD stored, Visit visit) {
    const char *end = list + stored;
    for (char *text = list; text < end && *text != '\0';) {
        const size_t length = TobjTextLength(text, end);
        if (text + length >= end)
            break;
        if (!visit(text))
            return false;
        text += length + 1;
    }
    return true;
}

// A snapshot of the values of the DOS Devices key, in index order; null when the
// key can't be opened, holds no value, holds a value whose name or data does not
// fit 99 bytes, or when memory runs out. Freed with FreeRegistryDosDevices.
REGDOSDEVICE *GetRegistryDosDevices(void);

// Frees every record of a registry value list (null allowed); gives null.
REGDOSDEVICE *FreeRegistryDosDevices(REGDOSDEVICE *first);

// Deletes the value `valueName` of the DOS Devices key. 1 when the value is gone
// afterwards (deleted, or absent already); 0 when the key can't be opened or the
// deletion failed for another reason.
int DeleteRegistryDosDevice(const char *valueName);

// Writes the link stamp of `slot` (its szLinkName) into its stamp sector on the
// open disk: the sector is read, found to carry the boot record mark, given
// "TVXLINK", the name zero-padded over 128 bytes and a zero byte, and written
// back whole. 1 on success; 0 after a failed or short read or write (each
// logged) or for a sector without the mark (not logged, nothing written).
int WriteLinkStamp(DISKINFO *disk, PARTINFO *slot);

// Why the name in the name field `field` (its bytes up to the first NUL) may
// not be defined as a link, in a few words; null when it may. The one rule of
// every road that makes a link from a caller's or a stamp's name, and of the
// tool's argument check. Refused: a field without a NUL (a cut name would be
// another name), an empty name, a control character, a slash or backslash, a
// drive letter (a letter and a colon), NUL, CON, PRN, AUX, COM1-COM9,
// LPT1-LPT9, GLOBALROOT, Global, "." and "..", PhysicalDrive<n> (letter case
// ignored throughout).
const char *LinkNameRefusal(const char (&field)[TOBJ_LINK_NAME_SIZE]);

// Logs "Link name <name> for <devicePath> refused: <why>", the name with its
// control bytes and bytes from 0x7F on as \xNN.
void LogLinkNameRefusal(const char (&field)[TOBJ_LINK_NAME_SIZE], const char *devicePath,
                        const char *why);

// 1 when LinkNameRefusal admits the name of `field` as the link of
// `devicePath`; else 0 after one line in the log that names the rule it breaks.
int AdmitLinkName(const char (&field)[TOBJ_LINK_NAME_SIZE], const char *devicePath);

// The eligible slots of an inventory by the names of their stamps, for the
// rule that a name stamped on two eligible partitions is defined for neither.
// A slot holds a name when it is eligible and its stamp's name field (as the
// scan read it) is one LinkNameRefusal admits. For inventories the library
// built (their records carry the stamp fields), with every record of the chain.
struct NAMEHOLDER {
    DWORD dwHash; // DeviceTextHash of the name
    DWORD nOrder; // place of the slot in the inventory
    DISKINFO *pDisk;
    DWORD nSlot;
};
struct NAMEHOLDERS {
    DWORD nHolders;
    NAMEHOLDER *pHolders; // by hash, then by place
};
// One allocation; null for an inventory without a stamped name, or without
// memory (the lookups then walk the inventory).
NAMEHOLDERS *MakeNameHolders(DISKINFO *inventory);
void FreeNameHolders(NAMEHOLDERS *holders);
// 1 when slot `slot` of `disk` holds `name` (ASCII letter case ignored).
int HoldsStampName(const DISKINFO *disk, DWORD slot, const char *name);
// Calls `visit` (DISKINFO *, DWORD slot) for each slot of `inventory` that holds
// `name`, in inventory order, through `holders` (made of that inventory) when
// given; gives how many there are.
template <typename Visit>
DWORD ForEachNameHolder(DISKINFO *inventory, const NAMEHOLDERS *holders, const char *name,
                        Visit visit);
// How many slots hold `name`.
DWORD CountNameHolders(DISKINFO *inventory, const NAMEHOLDERS *holders, const char *name);
// Logs, for slot `slot` of `disk` whose name `count` slots hold, that the name
// is refused: "Link name <name> for <path> refused: it is stamped on <count>
// partitions".
void LogSharedStampName(const DISKINFO *disk, DWORD slot, DWORD count);

// Clears what stands in the way of the link `linkName` -> `devicePath`, by the
// snapshots `devices` and `values` (either may be null): every other name loses
// its mappings to the device path, the link name its mappings to the device
// path when it also points elsewhere, and each value of the DOS Devices key
// named like the link is deleted.
// With an index of `devices` (see below) it makes the same calls in the same
// order, opening only the records that the index does not rule out.
void ClearLinkConflicts(DOSDEVICE *devices, REGDOSDEVICE *values, const char *linkName,
                        const char *devicePath, const struct DEVICEINDEX *index = nullptr);

// Brings the links of the eligible partitions of `disk`, a record of
// `inventory`, into line with their stamps: drive letters removed from each,
// and for each stamped one the conflicts cleared and its link defined. A stamp
// name that LinkNameRefusal refuses is logged and its slot left out; a name
// that more slots of the inventory hold is logged and defined for none of them
// (its mapping to the slot's partition removed). 0 for a null disk, else 1.
// `holders` and `index`, when given, are made of `inventory` and `devices`.
int RegenerateDiskLinks(DOSDEVICE *devices, REGDOSDEVICE *values, DISKINFO *disk,
                        DISKINFO *inventory, const NAMEHOLDERS *holders = nullptr,
                        const struct DEVICEINDEX *index = nullptr);

// A hash table over a defined-device list: each record under the hash of its
// name and under the hash of each of its targets, for a regeneration that
// sweeps the list once for every partition. Texts that are equal without
// regard to ASCII case hash alike.
struct DEVICEINDEXENTRY {
    DWORD dwHash;
    DWORD nDevice; // place of the record in the list; kNoDevice: an empty entry
};
struct DEVICEINDEX {
    DWORD nDevices;
    DOSDEVICE **apDevices;      // the records in list order
    DWORD dwMask;               // entries - 1 (a power of two, at most half full)
    DEVICEINDEXENTRY *pEntries; // open addressing, probed forward
};
constexpr DWORD kNoDevice = 0xFFFFFFFFu;
DWORD DeviceTextHash(const char *text);
// One allocation; null for an empty list or without memory (the sweep then
// reads every record).
DEVICEINDEX *MakeDeviceIndex(DOSDEVICE *devices);
// Calls `visit` (a DOSDEVICE pointer) once for each record whose name hashes
// like `name` or one of whose targets hashes like `target`, in list order.
template <typename Visit>
void ForEachCandidate(const DEVICEINDEX *index, const char *name, const char *target, Visit visit);
void FreeDeviceIndex(DEVICEINDEX *index);

namespace device_index {
// The place of the next entry of `hash` from *at on (moving *at past it), or
// kNoDevice at the end of its run. Entries of one hash lie along their probe
// in the order they were put in, which is list order.
inline DWORD Next(const DEVICEINDEX *index, DWORD hash, DWORD *at) {
    for (;; *at = (*at + 1) & index->dwMask) {
        const DEVICEINDEXENTRY &e = index->pEntries[*at];
        if (e.nDevice == kNoDevice)
            return kNoDevice;
        if (e.dwHash == hash) {
            *at = (*at + 1) & index->dwMask;
            return e.nDevice;
        }
    }
}
} // namespace device_index

template <typename Visit>
void ForEachCandidate(const DEVICEINDEX *index, const char *name, const char *target, Visit visit) {
    const DWORD nameHash = DeviceTextHash(name);
    const DWORD targetHash = DeviceTextHash(target);
    DWORD atName = nameHash & index->dwMask;
    DWORD atTarget = targetHash & index->dwMask;
    DWORD a = device_index::Next(index, nameHash, &atName);
    DWORD b = device_index::Next(index, targetHash, &atTarget);
    DWORD last = kNoDevice;
    // Both runs ascend (kNoDevice, the end, is the largest): merged, each
    // record once.
    while (a != kNoDevice || b != kNoDevice) {
        const DWORD k = a < b ? a : b;
        if (k != last)
            visit(index->apDevices[k]);
        last = k;
        if (a == k)
            a = device_index::Next(index, nameHash, &atName);
        if (b == k)
            b = device_index::Next(index, targetHash, &atTarget);
    }
}

namespace name_holders {
// The first entry of `holders` whose hash is `hash`, or nHolders.
DWORD FirstOfHash(const NAMEHOLDERS *holders, DWORD hash);
} // namespace name_holders

template <typename Visit>
DWORD ForEachNameHolder(DISKINFO *inventory, const NAMEHOLDERS *holders, const char *name,
                        Visit visit) {
    DWORD count = 0;
    if (holders == nullptr) {
        for (DISKINFO *disk = inventory; disk != nullptr; disk = disk->pNext)
            for (DWORD k = 0; k < disk->nSlots; ++k)
                if (HoldsStampName(disk, k, name)) {
                    visit(disk, k);
                    ++count;
                }
        return count;
    }
    const DWORD hash = DeviceTextHash(name);
    for (DWORD i = name_holders::FirstOfHash(holders, hash);
         i < holders->nHolders && holders->pHolders[i].dwHash == hash; ++i) {
        const NAMEHOLDER &h = holders->pHolders[i];
        if (TobjSameTextNoCase(h.pDisk->pSlots[h.nSlot].szLinkName, name)) {
            visit(h.pDisk, h.nSlot);
            ++count;
        }
    }
    return count;
}

// Internal operations of inventory queries and reconciliation: lookups in an
// inventory shared by the disk registry update and the view comparison, and the
// walk of the disk registry value.
#pragma once

#include <stddef.h>

#include <windows.h>

#include "tobjlib.h"

// 1 when the 128-byte name field `field` holds `name` (ASCII letter case
// ignored), else 0. The field is read only up to its first NUL or its end.
int SlotNameIs(const char (&field)[TOBJ_LINK_NAME_SIZE], const char *name);

// The first disk of the inventory, in chain order, whose dwSignature is
// `signature`; null when none has it (also for a null inventory).
DISKINFO *FindDiskBySignature(DISKINFO *inventory, DWORD signature);

// 1 when some slot of `disk`, in slot order, has bValid set and both
// StartingOffset and PartitionLength equal to `start` and `length` (whole 64-bit
// values), else 0.
int HasInventoryPartition(const DISKINFO *disk, LONGLONG start, LONGLONG length);

// The first slot of the present disk `present`, in slot order, that matches
// the view slot `view`: both eligible, with equal StartingOffset,
// PartitionLength and PartitionNumber. Sets its bMark; null when none matches.
PARTINFO *FindMatchingSlot(DISKINFO *present, const PARTINFO *view);

// 1 when some eligible slot of any disk of the present inventory has bMark
// clear (no view slot matched it), else 0.
int HasNewPartition(const DISKINFO *present);

// Switches off the drive-letter assignment of every partition entry of the disk
// registry value `value` (`size` bytes, as read) that is an eligible partition
// of the inventory: AssignDriveLetter and DriveLetter become 0. Sets *changed
// to 1 when some entry changed, else 0. Every offset and count of the value is
// checked against `size`: a value that points outside its bytes is refused
// with a line in the log and 0 (its bytes may then be changed in part, so the
// caller must not write them back); else 1.
int SuppressDriveLetters(DISKINFO *inventory, BYTE *value, DWORD size, int *changed);

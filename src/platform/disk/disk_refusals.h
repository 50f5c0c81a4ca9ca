// The record behind LastDiskRefusals: disk opens and writes note here why the
// disk's backing path refused them, in words that name the path.
#pragma once

#include <string>

#include "disk/disk_handle.h"

namespace tobjplat {

// Keeps `why` as the calling thread's refusal of the handle's disk when `error`
// is not ERROR_SUCCESS; drops the disk's refusal when it is (an open that
// succeeded).
void NoteDiskRefusal(const DiskHandle &handle, DWORD error, const std::string &why);

// The refusal of a write to a read-only device.
std::string ReadOnlyRefusal(const DiskHandle &handle);

} // namespace tobjplat

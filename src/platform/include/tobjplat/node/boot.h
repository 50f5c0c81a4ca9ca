/*
 * The start of a node, as NT makes it at boot: a part of the node's
 * administration (tobjplat/node/machine.h), offered in plain C++ for the tools and
 * the tests.
 *
 * MachineBoot empties the node's DOS device table and defines, in this order:
 *  1. PhysicalDrive<n> -> \Device\Harddisk<n>\Partition0 for every disk of the
 *     disk table, by disk number;
 *  2. a drive letter, from C: up to Z:, for every partition of a type the
 *     system recognizes (FAT 1, 4, 6, 0x0B, 0x0C, 0x0E and IFS 7; raw logical
 *     drives of type 6 included), in disk order and then partition-number
 *     order, -> \Device\Harddisk<n>\Partition<m>, unless the disk registry
 *     switches the partition's assignment off;
 *  3. every REG_SZ value of HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\
 *     Session Manager\DOS Devices, in value order: the value's name -> its data
 *     up to the first NUL, put in front of what the name had.
 * Partitions are numbered afresh, as at every start: the node's
 * partition-number overrides (MachineSetPartitionNumber) are dropped.
 *
 * The disk registry is the value "Information" of HKEY_LOCAL_MACHINE\SYSTEM\
 * Disk (its layout: src/platform/formats/disk_registry.h). A disk is matched
 * to the first description of its signature not matched by an earlier disk; a
 * partition to the first entry of that description with its starting offset
 * and length. Letters are sticky: an entry that records a letter from C to Z
 * keeps it while no partition before it in this boot holds it; entries whose
 * AssignDriveLetter is 0 get none. Every other partition of a recognized type
 * gets the lowest letter that is free, and the value records it: a disk or a
 * partition not yet in the value is added to it, a boot that finds no value
 * writes one. The value is written (REG_BINARY) only when the boot changed it.
 * A value that cannot be decoded is left as it is: the boot then gives letters
 * as if there were none and reports disk_registry_error.
 *
 * A disk whose backing file or layout cannot be read gets its PhysicalDrive
 * name and no letters; the reason stands in the report's notes. Values of the
 * DOS Devices key that are not REG_SZ, have an empty name or an empty target
 * are passed over, with a note each.
 *
 * The boot is one transaction: every other process of the node sees the DOS
 * device table, the overrides and the disk registry as they were before it or
 * as it left them.
 */
#ifndef TOBJPLAT_BOOT_H
#define TOBJPLAT_BOOT_H

#include <string>
#include <vector>

#include "tobjplat/win32/base.h"

namespace tobjplat {

struct BootDefinition {
    enum class Source { Disk, DriveLetter, Registry };
    std::string name;
    std::string target;
    Source source = Source::Disk;
};

struct BootReport {
    std::vector<BootDefinition> defined; // in the order they were made
    bool disk_registry_written = false;  // the value "Information" was made or changed
    DWORD disk_registry_error = ERROR_SUCCESS; // ERROR_INVALID_DATA: it could not be decoded
    std::vector<std::string> notes;      // what the boot passed over, one line each
};

// Boots the node of TOBJ_MACHINE. ERROR_SUCCESS, or the error that stopped it
// (ERROR_PATH_NOT_FOUND: no node; a failure of the node's database), in which
// case nothing changed and *report holds nothing.
TOBJPLAT_VISIBLE DWORD MachineBoot(BootReport *report);

} // namespace tobjplat

#endif

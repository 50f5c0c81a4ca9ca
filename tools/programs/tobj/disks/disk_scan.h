// One disk read as the library scans it (QueryOpenPhysicalDisk, then
// QueryDiskPartitions), which never writes the disk, and why it does not qualify
// when it does not. This is how listing and scanning look at disks: only the
// commands that change disks build the inventory, whose build renumbers.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "tobjlib.h"

namespace tobj {

class DiskScan {
public:
    enum class Result {
        Qualifies,    // the disk holds an eligible raw partition: disk() has its slots
        CannotOpen,   // the disk can't be opened or its geometry read
        LayoutFailed, // the platform gave no drive layout (a corrupt chain, an unreadable table)
        BreaksRules,  // the layout breaks the table rules of the scan
        NoEligible,   // the layout keeps the rules, but no logical drive is eligible
    };

    explicit DiskScan(int number);
    ~DiskScan();
    DiskScan(const DiskScan &) = delete;
    DiskScan &operator=(const DiskScan &) = delete;

    int number() const { return number_; }
    const std::string &name() const { return name_; }
    Result result() const { return result_; }
    // The scanned record, its handle closed; null unless the disk qualifies.
    const DISKINFO *disk() const { return disk_; }
    // The same record, for the calls that take it to work on its partitions.
    DISKINFO *disk() { return disk_; }
    // Why the disk does not qualify, in one line; empty when it does.
    std::string Why() const;

private:
    friend class NodeScan;
    void Classify();

    int number_;
    std::string name_; // the record borrows it, so it lives as long as the record
    DISKINFO *disk_ = nullptr;
    Result result_ = Result::Qualifies;
    DWORD error_ = ERROR_SUCCESS; // CannotOpen, LayoutFailed
    std::string why_; // CannotOpen, LayoutFailed: the platform's reason; BreaksRules: the first
                      // rule broken
};

// Every disk of the node's disk table, in disk order, each read as DiskScan
// reads it (nothing is written), with the records of the qualifying disks
// chained by pNext as an inventory is, so that the library's queries walk them.
class NodeScan {
public:
    NodeScan();
    ~NodeScan(); // unchains the records before their scans release them
    NodeScan(const NodeScan &) = delete;
    NodeScan &operator=(const NodeScan &) = delete;

    // ERROR_SUCCESS, or why the disk table can't be read (then there are no scans).
    DWORD error() const { return error_; }
    // A deque: a scan's record points into the scan, which must not move.
    const std::deque<DiskScan> &scans() const { return scans_; }
    // The qualifying records in disk order, and the first of their chain (null
    // when none qualifies). The chain is for reading only.
    const std::vector<const DISKINFO *> &disks() const { return disks_; }
    DISKINFO *chain() const { return scans_chain_; }
    // Some disk of the table could not even be opened.
    bool unreadable() const;

private:
    DWORD error_ = ERROR_SUCCESS;
    std::deque<DiskScan> scans_;
    std::vector<const DISKINFO *> disks_;
    DISKINFO *scans_chain_ = nullptr;
};

// The library gives a null inventory both when no disk qualifies and when a
// call of its build failed: read-only, this tells them apart. Why there is no
// inventory although the node's disks hold eligible partitions (or why the
// disk table cannot be read), in one line; empty when no disk qualifies.
std::string NoInventoryFailure();

} // namespace tobj

#include "disk_scan.h"

#include "layout.h"
#include "tobj.h"
#include "tobjplat/node/machine.h"

namespace tobj {

DiskScan::DiskScan(int number) : number_(number), name_(DiskName(number)) {
    DISKINFO *disk = QueryOpenPhysicalDisk(name_.c_str());
    if (disk == nullptr) {
        result_ = Result::CannotOpen;
        error_ = GetLastError();
        // The library logs the code only; the platform knows what the path is.
        for (const tobjplat::DiskRefusal &refusal : tobjplat::LastDiskRefusals())
            if (refusal.disk == number_)
                why_ = refusal.why;
        return;
    }
    if (QueryDiskPartitions(disk) == nullptr) {
        DeleteAllDiskInfo(disk);
        Classify();
        return;
    }
    // Nodes may have thousands of disks: none is held open longer than its scan.
    CloseHandle(disk->hDisk);
    disk->hDisk = INVALID_HANDLE_VALUE;
    disk_ = disk;
}

DiskScan::~DiskScan() { DeleteAllDiskInfo(disk_); }

// The library logs why a scan fails, but gives the caller only null; the
// platform keeps the reason of a refused layout, and the layout itself tells a
// broken rule from a disk without an eligible partition.
void DiskScan::Classify() {
    const tobjplat::LayoutOutcome read =
        tobjplat::LastLayoutOutcome(number_, tobjplat::LayoutRequest::Read);
    if (read.made && read.error != ERROR_SUCCESS) {
        result_ = Result::LayoutFailed;
        error_ = read.error;
        why_ = read.why;
        return;
    }
    const DriveLayout layout = ReadDriveLayout(number_);
    if (layout.error != ERROR_SUCCESS) {
        result_ = Result::LayoutFailed;
        error_ = layout.error;
        why_ = tobjplat::LastLayoutOutcome(number_, tobjplat::LayoutRequest::Read).why;
        return;
    }
    const std::vector<std::string> broken = BrokenRules(layout);
    if (broken.empty()) {
        result_ = Result::NoEligible;
        return;
    }
    result_ = Result::BreaksRules;
    why_ = broken.front();
}

std::string DiskScan::Why() const {
    switch (result_) {
    case Result::Qualifies:
        return "";
    case Result::CannotOpen:
        return "the disk cannot be opened (" + ErrorText(error_, why_) + ")";
    case Result::LayoutFailed:
        return "the drive layout cannot be read (" + ErrorText(error_, why_) + ")";
    case Result::BreaksRules:
        return "the layout breaks a rule of the scan: " + why_;
    case Result::NoEligible:
        return "no logical drive is eligible (each holds a file system, is of a type not "
               "accepted, or lacks a stamp sector)";
    }
    return "";
}

NodeScan::NodeScan() {
    std::vector<tobjplat::DiskConfig> table;
    error_ = tobjplat::MachineListDisks(&table);
    if (error_ != ERROR_SUCCESS)
        return;
    for (const tobjplat::DiskConfig &d : table)
        scans_.emplace_back(d.number);
    DISKINFO *last = nullptr;
    for (DiskScan &scan : scans_) {
        if (scan.disk_ == nullptr)
            continue;
        disks_.push_back(scan.disk_);
        if (last == nullptr)
            scans_chain_ = scan.disk_;
        else
            last->pNext = scan.disk_;
        last = scan.disk_;
    }
}

NodeScan::~NodeScan() {
    // Each scan releases its own record alone, so none may lead to the next.
    for (DiskScan &scan : scans_)
        if (scan.disk_ != nullptr)
            scan.disk_->pNext = nullptr;
}

bool NodeScan::unreadable() const {
    for (const DiskScan &scan : scans_)
        if (scan.result() == DiskScan::Result::CannotOpen)
            return true;
    return false;
}

std::string NoInventoryFailure() {
    const NodeScan node;
    if (node.error() != ERROR_SUCCESS)
        return "cannot read the disk table (" + ErrorText(node.error()) + ")";
    if (node.disks().empty())
        return "";
    const size_t n = node.disks().size();
    return "the library built no inventory, though " + std::to_string(n) +
           (n == 1 ? " disk of the node holds" : " disks of the node hold") + " eligible raw partitions (" +
           node.disks().front()->pszDiskName + " first): a call of its build failed";
}

} // namespace tobj

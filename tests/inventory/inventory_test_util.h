// Helpers of the inventory tests: owners for the library's records, standard
// disks made of raw logical drives, and a fixture with the node's log at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "kit/machine_test.h"
#include "testing/fault.h"
#include "tobjlib.h"

namespace invtest {

using tobjplat::fault::Fn;
using tobjplat::fault::Mode;

// An inventory or a single record, given back to DeleteAllDiskInfo at the end.
struct DiskInfoDeleter {
    void operator()(DISKINFO *first) const { DeleteAllDiskInfo(first); }
};
using Disks = std::unique_ptr<DISKINFO, DiskInfoDeleter>;

// The records of an inventory in chain order.
std::vector<DISKINFO *> Chain(DISKINFO *first);

// `count` raw logical drives of `sectors` sectors, each with its stamp name
// ("" for none).
std::vector<diskimage::Logical> RawDrives(size_t count, uint32_t sectors = 64);

// Where the small standard layout of the tests puts things: the extended
// partition from sector 64, each logical drive 16 sectors behind its EBR.
constexpr uint64_t kFirstSector = 64;
constexpr uint32_t kGap = 16;

// A disk image with the small standard layout and a known signature.
diskimage::Image StandardImage(const std::vector<diskimage::Logical> &drives, uint32_t sector_size = 512,
                         std::vector<diskimage::Placed> *placed = nullptr);
constexpr uint32_t kSignature = 0x1234ABCDu;

// The slot of logical drive `k` of a standard layout as the scan should fill it.
struct ExpectedSlot {
    int64_t starting_offset;
    uint32_t hidden_sectors;
    int64_t length;
};
ExpectedSlot SlotOf(const diskimage::Placed &placed, uint32_t sector_size);

class InventoryTest : public kit::MachineTest {
protected:
    std::vector<std::string> LogTexts() const { return Log().Texts(); }
    // The texts from entry `first` on (those a step logged after `first` others).
    std::vector<std::string> LogTextsFrom(size_t first) const;
    // Defines a DOS device name with a raw target; fails the test on error.
    void DefineName(const std::string &name, const std::string &target);
    // Has the library log one known line first, so that the log path is formed
    // before a test counts allocations; gives that line.
    std::string PrimeLog();
    // Scans a disk opened by name; the record stays owned by the result.
    Disks OpenAndScan(const char *name, PARTINFO **slots);
    // Adds `image` as a new disk of the next free number and scans it.
    Disks AddAndScan(const diskimage::Image &image, PARTINFO **slots);

private:
    // The names of the disks of AddAndScan: a record keeps the very pointer.
    std::deque<std::string> disk_names_;
};

// Fails the test unless `a` and `b` describe the same disk and slots.
void ExpectSameDisk(const DISKINFO *a, const DISKINFO *b);

} // namespace invtest

// Helpers of the link management tests: a fixture with the node's DOS device
// table, its disks and log at hand, owners for defined-device lists and disk
// records, and the records of a list as a vector.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/image.h"

#include "kit/machine_test.h"
#include "links/links_private.h"
#include "testing/fault.h"
#include "tobjlib.h"

namespace linktest {

using tobjplat::fault::Fn;
using tobjplat::fault::Mode;
using Strings = std::vector<std::string>;

// A defined-device list, given back to ReleaseListOfDevices at the end.
struct DeviceListDeleter {
    void operator()(DOSDEVICE *first) const { ReleaseListOfDevices(first); }
};
using DeviceList = std::unique_ptr<DOSDEVICE, DeviceListDeleter>;

// An inventory or one record, given back to DeleteAllDiskInfo at the end.
struct DiskInfoDeleter {
    void operator()(DISKINFO *first) const { DeleteAllDiskInfo(first); }
};
using Inventory = std::unique_ptr<DISKINFO, DiskInfoDeleter>;

// A registry value list, given back to FreeRegistryDosDevices at the end.
struct RegistryListDeleter {
    void operator()(REGDOSDEVICE *first) const { FreeRegistryDosDevices(first); }
};
using RegistryList = std::unique_ptr<REGDOSDEVICE, RegistryListDeleter>;

// One value of a registry value list: its name and its target.
struct RegValue {
    std::string name;
    std::string target;
    bool operator==(const RegValue &) const = default;
};
using RegValues = std::vector<RegValue>;
RegValues ValuesOf(const REGDOSDEVICE *first);

// The records of a list in chain order.
std::vector<const DOSDEVICE *> Records(const DOSDEVICE *first);
// The strings of a name list, up to its closing empty string.
Strings ListStrings(const char *list);
// A record's apszTargets as strings.
Strings MatchingTargets(const DOSDEVICE &device);

// The bytes of a name list of `strings`, both final NULs included.
size_t ListBytes(const Strings &strings);
// `count` distinct strings starting with `stem` and a number, whose name list
// takes exactly `total` bytes.
Strings StringsTaking(const std::string &stem, size_t total, size_t count);

// The log lines of the link primitives.
inline std::string Created(const std::string &name, const std::string &path) {
    return "Created Link:" + name + " Device:" + path + "\n";
}
inline std::string Deleted(const std::string &name, const std::string &target) {
    return "Deleted Link: " + name + " Device:" + target + "\n";
}
inline std::string Failed(const std::string &name, const std::string &target, DWORD error) {
    return "Link:" + name + " Device:" + target + " Error:" + std::to_string(error) + "\n";
}

// Device paths of the tests.
inline const std::string kPath = "\\Device\\Harddisk1\\Partition3";
inline const std::string kOtherPath = "\\Device\\Harddisk2\\Partition1";

class LinksTest : public kit::MachineTest {
protected:
    // Pushes `target` in front of `name`'s targets; fails the test on error.
    void Define(const std::string &name, const std::string &target);
    // Pushes `targets` from the last to the first, so that the name lists them
    // in the order given.
    void DefineInOrder(const std::string &name, const Strings &targets);
    // The name's targets, most recent first; empty when the name is not defined.
    Strings Targets(const std::string &name);
    // Every defined name, in the order of the table.
    Strings Names();
    // Sets the value `name` of the DOS Devices key (made when missing) to `type`
    // and `data`; fails the test on error.
    void SetDosDevice(const std::string &name, DWORD type, const std::string &data);
    // A string value: the target and its NUL.
    void SetDosDevice(const std::string &name, const std::string &target) {
        SetDosDevice(name, REG_SZ, target + '\0');
    }
    // The names of the DOS Devices key's values in index order; empty when the
    // key is missing.
    Strings DosDeviceValueNames();
    Strings LogTexts() const { return Log().Texts(); }
    // The texts logged after the first `first` ones.
    Strings LogTextsFrom(size_t first) const;
    // Has the library log one line, so that the log path is formed before a test
    // counts allocations; gives that line.
    std::string PrimeLog();
    // Adds `image` as disk `file` of the node and opens it with
    // QueryOpenPhysicalDisk; scans it too unless `scan` is false. Fails the test
    // when the disk can't be opened or the scan finds no eligible partition.
    Inventory AddAndOpen(const diskimage::Image &image, const std::string &file, bool scan = true);

private:
    // The names of the opened disks: a record keeps the very pointer.
    std::deque<std::string> disk_names_;
};

} // namespace linktest

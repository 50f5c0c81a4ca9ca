// Disk discovery: which DOS device names are taken for physical disks, in what
// order, and the device list that grows in steps up to its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "canned_answers.h"
#include "inventory/inventory_private.h"
#include "inventory_test_util.h"
#include "support/alloc.h"

namespace invtest {
namespace {

namespace fault = tobjplat::fault;

// The name buffer of GetPhysicalDriveNames as a list of names; freed here.
std::vector<std::string> TakeNames(char *buffer) {
    std::vector<std::string> names;
    for (const char *name = buffer; name != nullptr && *name != '\0';
         name += std::string(name).size() + 1)
        names.push_back(name);
    TobjFree(buffer);
    return names;
}

class DiscoveryTest : public InventoryTest {
protected:
    const std::string kTarget = "\\Device\\Harddisk0\\Partition0";

    // The characters the node's device list takes, both final NULs included.
    DWORD DeviceListLength() {
        std::vector<char> list(1 << 20);
        const DWORD length = QueryDosDeviceA(nullptr, list.data(), static_cast<DWORD>(list.size()));
        EXPECT_GT(length, 0u) << GetLastError();
        return length;
    }

    // Defines names (none of them a disk name) until the device list takes
    // exactly `total` characters; gives the names.
    std::vector<std::string> FillDeviceListTo(DWORD total) {
        const DWORD room = total - DeviceListLength();
        const DWORD count = (room + 63) / 64;
        std::vector<std::string> names;
        for (DWORD i = 0; i < count; ++i) {
            const DWORD chars = room / count + (i < room % count ? 1 : 0); // name and its NUL
            std::string name = "Fill" + std::to_string(i) + "_";
            EXPECT_LT(name.size(), chars);
            name.resize(chars - 1, 'x');
            DefineName(name, kTarget);
            names.push_back(name);
        }
        EXPECT_EQ(DeviceListLength(), total);
        return names;
    }
};

TEST_F(DiscoveryTest, KeepsPhysicalDriveNamesWithDigitsInListingOrder) {
    for (const char *name : {"C:", "PhysicalDrive0", "Harddisk0", "physicaldrive3", "PhysicalDrive",
                             "PhysicalDrive1a", "PHYSICALDRIVE12", "PhysicalDriveX", "PhysicalDrive 4",
                             "XPhysicalDrive5", "PhysicalDrive99999999999"})
        DefineName(name, kTarget);
    char *buffer = GetPhysicalDriveNames();
    ASSERT_NE(buffer, nullptr);
    const std::string expected("PhysicalDrive0\0physicaldrive3\0PHYSICALDRIVE12\0"
                               "PhysicalDrive99999999999\0",
                               71);
    EXPECT_EQ(std::string(buffer, expected.size() + 1), expected + '\0')
        << "a name list: every kept name with its NUL, then an empty name";
    TobjFree(buffer);
    EXPECT_FALSE(Log().Exists());
}

TEST_F(DiscoveryTest, NoPhysicalDriveNameGivesNullWithoutMessage) {
    for (const char *name : {"C:", "Harddisk0", "PhysicalDrive", "PhysicalDriveX"})
        DefineName(name, kTarget);
    EXPECT_EQ(GetPhysicalDriveNames(), nullptr);
    EXPECT_FALSE(Log().Exists());
}

// The platform's own listing of exactly one step, and of one character more,
// which takes a larger block on a second request.
class DiscoveryListingSize : public DiscoveryTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(DiscoveryListingSize, ListIsReadWhateverItsSize) {
    DefineName("PhysicalDrive0", kTarget);
    FillDeviceListTo(GetParam());
    DefineName("PhysicalDrive7", kTarget); // behind the fill: the whole list is walked
    const unsigned before = fault::Calls(Fn::QueryDosDeviceA);
    EXPECT_EQ(TakeNames(GetPhysicalDriveNames()),
              (std::vector<std::string>{"PhysicalDrive0", "PhysicalDrive7"}));
    const DWORD length = GetParam() + 15;
    EXPECT_EQ(fault::Calls(Fn::QueryDosDeviceA) - before,
              (length + kDeviceListStep - 1) / kDeviceListStep)
        << "one request per step of " << kDeviceListStep << " bytes";
    EXPECT_FALSE(Log().Exists());
}

INSTANTIATE_TEST_SUITE_P(Sizes, DiscoveryListingSize,
                         ::testing::Values(kDeviceListStep - 15, kDeviceListStep - 14,
                                           3 * kDeviceListStep));

// A device list of `size` characters (both final NULs included) whose one disk
// name stands at its end, behind names of up to 60 characters.
std::string ListEndingWithADisk(DWORD size) {
    const std::string disk("PhysicalDrive42\0\0", 17);
    const size_t fill = size - disk.size();
    std::string list;
    while (list.size() < fill) {
        const size_t room = fill - list.size();
        size_t take = std::min<size_t>(room, 61); // a name and its NUL
        if (room - take == 1)
            --take; // leave no room too small for a name
        list += std::string(take - 1, 'n');
        list += '\0';
    }
    return list + disk;
}

// At the bound the list is read after kMaxDeviceListSize / kDeviceListStep
// requests; one character more fails with "buffer too small" after as many.
TEST_F(DiscoveryTest, DeviceListGrowsUpToItsBoundAndNoFurther) {
    for (DWORD size : {kMaxDeviceListSize, kMaxDeviceListSize + 1}) {
        SCOPED_TRACE("device list of " + std::to_string(size) + " characters");
        const std::string list = ListEndingWithADisk(size);
        ASSERT_EQ(list.size(), size);
        CannedDeviceList answer(list);
        char *names = GetPhysicalDriveNames();
        EXPECT_EQ(answer.answered(), kMaxDeviceListSize / kDeviceListStep);
        if (size == kMaxDeviceListSize) {
            EXPECT_EQ(TakeNames(names), (std::vector<std::string>{"PhysicalDrive42"}));
            EXPECT_FALSE(Log().Exists());
        } else {
            EXPECT_EQ(names, nullptr);
            EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Error getting dos devices 122\n"}));
        }
    }
}

// A device list that fills all 4096 characters with disk names and lacks the
// closing empty name: the name whose NUL is the list's last character is not
// taken, so the kept names and the list's end still fit the name buffer.
TEST_F(DiscoveryTest, FullDeviceListWithoutItsEndKeepsTheNameBufferInBounds) {
    std::string list;
    std::vector<std::string> names;
    for (int i = 0; list.size() < kDeviceListStep; ++i) {
        // 200 names of 20 characters and 4 of 24 fill exactly 4096.
        const int digits = i < 200 ? 6 : 10;
        std::string number = std::to_string(i);
        names.push_back("PhysicalDrive" + std::string(digits - number.size(), '0') + number);
        list += names.back();
        list += '\0';
    }
    ASSERT_EQ(list.size(), kDeviceListStep);
    names.pop_back();

    CannedDeviceList answer(list);
    EXPECT_EQ(TakeNames(GetPhysicalDriveNames()), names);
    EXPECT_EQ(answer.answered(), 1u);
}

// A failure of one step of the listing, and its message ("" for none).
struct ListingFailureCase {
    const char *name;
    Fn fn;
    unsigned nth;
    DWORD error;
    const char *message;
};

class DiscoveryFailure : public DiscoveryTest,
                         public ::testing::WithParamInterface<ListingFailureCase> {};

TEST_P(DiscoveryFailure, GivesNull) {
    const ListingFailureCase &c = GetParam();
    DefineName("PhysicalDrive0", kTarget);
    fault::FailCall(c.fn, c.nth, c.error);
    EXPECT_EQ(GetPhysicalDriveNames(), nullptr);
    EXPECT_EQ(fault::Fired(c.fn), 1u);
    if (c.message[0] == '\0')
        EXPECT_FALSE(Log().Exists());
    else
        EXPECT_EQ(LogTexts(), (std::vector<std::string>{c.message}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DiscoveryFailure,
    ::testing::Values(
        ListingFailureCase{"DeviceListAllocation", Fn::HeapAlloc, 1, ERROR_NOT_ENOUGH_MEMORY, ""},
        ListingFailureCase{"NameBufferAllocation", Fn::HeapAlloc, 2, ERROR_NOT_ENOUGH_MEMORY, ""},
        ListingFailureCase{"Listing", Fn::QueryDosDeviceA, 1, ERROR_PATH_NOT_FOUND,
                           "Error getting dos devices 3\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// 300 disk names take some 4,800 characters of the device list, more than one
// step: every disk is in the inventory all the same.
TEST_F(DiscoveryTest, NodeWithThreeHundredDisksGivesAnInventoryOfAll) {
    constexpr int kDisks = 300;
    const std::vector<int> numbers = AddDisks(StandardImage(RawDrives(1)), "disk", kDisks);
    ASSERT_EQ(numbers.size(), size_t{kDisks});
    ASSERT_GT(DeviceListLength(), kDeviceListStep);

    Disks inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    const std::vector<DISKINFO *> disks = Chain(inventory.get());
    ASSERT_EQ(disks.size(), size_t{kDisks});
    std::vector<LONG> listed;
    for (DISKINFO *disk : disks) {
        listed.push_back(disk->nDiskNumber);
        EXPECT_EQ(disk->nValidSlots, 1u);
    }
    std::vector<LONG> expected(numbers.begin(), numbers.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(Log().Find("Error obtaining physical drives\n"), -1);
}

TEST_F(DiscoveryTest, InventoryTakesTheDisksUnderTheNamesAsListed) {
    DefineName("physicaldrive3", "\\Device\\Harddisk3\\Partition0");
    DefineName("PHYSICALDRIVE12", "\\Device\\Harddisk12\\Partition0");
    AddDisk(StandardImage(RawDrives(1)), "disk12.img", 12);
    AddDisk(StandardImage(RawDrives(1)), "disk0.img", 0);
    AddDisk(StandardImage(RawDrives(1)), "disk3.img", 3);
    DefineName("PhysicalDrive1a", "\\Device\\Harddisk0\\Partition0");

    Disks inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    std::vector<std::string> names;
    std::vector<LONG> numbers;
    for (DISKINFO *disk : Chain(inventory.get())) {
        names.push_back(disk->pszDiskName);
        numbers.push_back(disk->nDiskNumber);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"physicaldrive3", "PHYSICALDRIVE12", "PhysicalDrive0"}));
    EXPECT_EQ(numbers, (std::vector<LONG>{3, 12, 0}));
}

} // namespace
} // namespace invtest

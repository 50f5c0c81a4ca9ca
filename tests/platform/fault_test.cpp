// The test-only fault switch: which call fires, what a fired call leaves behind,
// and that Clear() restores everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "disk_access.h"
#include "kit/machine_test.h"
#include "testing/fault.h"
#include "tobjplat/win32/dosdev.h"
#include "tobjplat/win32/files.h"

namespace {

using plat_test::OpenDisk;
using tobjplat::fault::Fn;
using tobjplat::fault::Mode;
namespace fault = tobjplat::fault;

// Each test arms a fault for one public call, makes real calls on a small patterned disk, then
// checks the return value, the last error and, for transfers, the bytes in the image file. Faults
// and counters are held per function in the fault namespace rather than in a handle, so a test
// arms right before the calls it means to count. A numbered fault counts from 1, starting at the
// arming. Opens go through one helper that turns a run of calls into a list of successes.
class FaultSwitch : public kit::MachineTest {
protected:
    void SetUp() override {
        // AddDisk and ImagePath come from the base fixture, so its setup runs first.
        kit::MachineTest::SetUp();
        kit::Image image(512, 64);
        for (uint64_t lba = 0; lba < image.sectors(); ++lba)
            for (uint32_t i = 0; i < 512; ++i)
                image.sector(lba)[i] = static_cast<uint8_t>(lba + i);
        disk_ = AddDisk(image, "disk.img");
        path_ = ImagePath("disk.img");
    }

    // Whether each of `calls` opens of the disk succeeded, in order.
    std::vector<bool> OpenOutcomes(int calls) {
        std::vector<bool> outcomes;
        for (int i = 0; i < calls; ++i) {
            // Cleared each time, so a code left by an earlier failure cannot satisfy the check
            // below.
            SetLastError(ERROR_SUCCESS);
            const HANDLE h = OpenDisk(disk_);
            outcomes.push_back(h != INVALID_HANDLE_VALUE);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            else
                EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
        return outcomes;
    }

    int disk_ = -1;
    std::string path_;
};

TEST_F(FaultSwitch, OnceFailsOnlyTheNthCallWithTheChosenCode) {
    fault::FailCall(Fn::CreateFileA, 3, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OpenOutcomes(5), (std::vector<bool>{true, true, false, true, true}));
    EXPECT_EQ(fault::Calls(Fn::CreateFileA), 5u);
    EXPECT_EQ(fault::Fired(Fn::CreateFileA), 1u);
}

TEST_F(FaultSwitch, FromThenOnFailsTheNthCallAndEveryLaterOne) {
    fault::FailCall(Fn::CreateFileA, 2, ERROR_SHARING_VIOLATION, Mode::FromThenOn);
    // Calls 2, 3 and 4 fail, hence three firings.
    EXPECT_EQ(OpenOutcomes(4), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(fault::Fired(Fn::CreateFileA), 3u);
}

TEST_F(FaultSwitch, ArmingAgainReplacesTheFault) {
    fault::FailCall(Fn::CreateFileA, 1, ERROR_SHARING_VIOLATION);
    fault::FailCall(Fn::CreateFileA, 2, ERROR_SHARING_VIOLATION);
    // Had the first arming survived, open 1 would have failed too.
    EXPECT_EQ(OpenOutcomes(3), (std::vector<bool>{true, false, true}));
}

TEST_F(FaultSwitch, FunctionsCountSeparately) {
    fault::FailCall(Fn::ReadFile, 1, ERROR_CRC);
    EXPECT_EQ(OpenOutcomes(2), (std::vector<bool>{true, true}));
    EXPECT_EQ(fault::Calls(Fn::ReadFile), 0u);
    EXPECT_EQ(fault::Fired(Fn::ReadFile), 0u);
    // Calls are counted even for a function with no fault armed: two opens, two closes.
    EXPECT_EQ(fault::Calls(Fn::CloseHandle), 2u);
}

TEST_F(FaultSwitch, FailedWriteChangesNothingAndKeepsThePosition) {
    const std::vector<uint8_t> before = kit::ReadFile(path_);
    const HANDLE h = OpenDisk(disk_);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LONG high = 0;
    ASSERT_EQ(SetFilePointer(h, 1024, &high, FILE_BEGIN), 1024u);
    fault::FailCall(Fn::WriteFile, 1, ERROR_WRITE_FAULT);
    std::vector<uint8_t> zeros(512, 0);
    // A nonzero start value, so the 0 checked below must have been stored by the failing call.
    DWORD written = 77;
    EXPECT_FALSE(WriteFile(h, zeros.data(), 512, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    EXPECT_EQ(written, 0u);
    // Moving by 0 from the current position only reports it: still 1024, the start of sector 2.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 1024u);
    CloseHandle(h);
    EXPECT_EQ(kit::ReadFile(path_), before);
}

TEST_F(FaultSwitch, ShortReadReportsBytesReadAndZeroFillsTheRest) {
    const HANDLE h = OpenDisk(disk_);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    fault::ShortTransfer(Fn::ReadFile, 1, 100);
    // The 0xEE filler tells bytes left untouched from bytes set to zero.
    std::vector<uint8_t> buffer(1024, 0xEE);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, buffer.data(), 1024, &read, nullptr));
    EXPECT_EQ(read, 100u);
    const std::vector<uint8_t> file = kit::ReadFile(path_);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, file.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(fault::Fired(Fn::ReadFile), 1u);
    CloseHandle(h);
}

TEST_F(FaultSwitch, ShortWriteMovesOnlyTheAllowedBytes) {
    const std::vector<uint8_t> before = kit::ReadFile(path_);
    const HANDLE h = OpenDisk(disk_);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    fault::ShortTransfer(Fn::WriteFile, 1, 512);
    std::vector<uint8_t> ones(1024, 0x11);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, ones.data(), 1024, &written, nullptr));
    EXPECT_EQ(written, 512u);
    CloseHandle(h);
    std::vector<uint8_t> expected = before;
    // The handle starts at offset 0, so just the first sector changes; the second half of the
    // request must not reach the file.
    std::fill(expected.begin(), expected.begin() + 512, 0x11);
    EXPECT_EQ(kit::ReadFile(path_), expected);
}

TEST_F(FaultSwitch, FailedHeapAllocGivesNull) {
    fault::FailCall(Fn::HeapAlloc, 2, ERROR_NOT_ENOUGH_MEMORY);
    void *first = HeapAlloc(GetProcessHeap(), 0, 16);
    void *second = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 16);
    void *third = HeapAlloc(GetProcessHeap(), 0, 16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, first));
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, third));
}

TEST_F(FaultSwitch, ClearDisarmsEveryFaultAndResetsTheCounts) {
    // FromThenOn matters here: a fault that fires once would be spent by the first open, and later
    // successes would prove nothing about Clear().
    fault::FailCall(Fn::CreateFileA, 1, ERROR_SHARING_VIOLATION, Mode::FromThenOn);
    fault::FailCall(Fn::QueryDosDeviceA, 1, ERROR_ACCESS_DENIED, Mode::FromThenOn);
    EXPECT_EQ(OpenOutcomes(1), (std::vector<bool>{false}));
    fault::Clear();
    EXPECT_EQ(fault::Calls(Fn::CreateFileA), 0u);
    EXPECT_EQ(fault::Fired(Fn::CreateFileA), 0u);
    EXPECT_EQ(OpenOutcomes(2), (std::vector<bool>{true, true}));
    char names[4096];
    // This fault was armed but never reached before Clear(), so success here shows that one
    // Clear() covers more than the function that fired.
    EXPECT_GT(QueryDosDeviceA(nullptr, names, sizeof names), 0u);
}

} // namespace

// Fault sweeps of the two list builders: the list is built with call n of one
// platform function failing, for n = 1, 2, 3 ... until the fault no longer
// fires. Each run gives a whole list or what the fault may cause, and keeps no
// block of the heap once the list is released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interposed_calls.h"
#include "links_test_util.h"

namespace linktest {
namespace {

namespace fault = tobjplat::fault;

// A bound far above the builders' call counts: a sweep that gets there means a
// fault that fires forever.
constexpr unsigned kMaxSweep = 2000;

// What a caller reads of one record.
struct Seen {
    std::string name;
    DWORD drive_letter;
    Strings matching;
    Strings targets;
    bool operator==(const Seen &) const = default;
};

std::vector<Seen> SeenOf(const DOSDEVICE *first) {
    std::vector<Seen> seen;
    for (const DOSDEVICE *d : Records(first))
        seen.push_back({d->pszName, d->bDriveLetter, MatchingTargets(*d), ListStrings(d->pTargetBuffer)});
    return seen;
}

// True when `part` is `whole` with some records left out, in the same order.
bool IsPartOf(const std::vector<Seen> &part, const std::vector<Seen> &whole) {
    size_t next = 0;
    for (const Seen &s : part) {
        while (next < whole.size() && !(whole[next] == s))
            ++next;
        if (next == whole.size())
            return false;
        ++next;
    }
    return true;
}

// Names of more than 4096 bytes, a name whose targets take more than 4096
// bytes, names without a hard-disk target between them: every block, growth,
// record and pointer array of the builder is met.
class DeviceListSweep : public LinksTest {
protected:
    void SetUp() override {
        LinksTest::SetUp();
        Define("C:", kPath);
        DefineInOrder("BIG", StringsTaking("\\Device\\Harddisk0\\Partition", 6000, 50));
        Define("FLOPPY", "\\Device\\Floppy0");
        for (const std::string &name : StringsTaking("Link", 4200, 60))
            Define(name, kOtherPath);
        DefineInOrder("DATA", {kOtherPath, "\\Device\\Floppy0", kPath});
        DeviceList list(GetListOfDefinedDevices());
        ASSERT_NE(list, nullptr);
        baseline_ = SeenOf(list.get());
        ASSERT_EQ(baseline_.size(), 63u);
        const size_t names = ListBytes(Names());
        ASSERT_TRUE(names > 4096 && names <= 8192) << names << " bytes of names: not two requests";
    }

    // The requests for the names: 4096 bytes, then 8192.
    static constexpr unsigned kNameQueries = 2;

    // Sweeps the fault (error `error` at call n of `fn`); `check` judges each run.
    template <typename Check> void Sweep(Fn fn, DWORD error, Check check) {
        unsigned n = 1;
        for (; n < kMaxSweep; ++n) {
            SCOPED_TRACE("fault at call " + std::to_string(n));
            fault::Clear();
            fault::FailCall(fn, n, error);
            HeapWatch heap;
            {
                DeviceList list(GetListOfDefinedDevices());
                check(list.get(), n);
            }
            EXPECT_EQ(heap.live(), 0u) << "a block is kept";
            if (fault::Fired(fn) == 0)
                break;
        }
        EXPECT_GT(n, 1u) << "the builder never made the call";
        EXPECT_LT(n, kMaxSweep);
    }

    std::vector<Seen> baseline_;
};

TEST_F(DeviceListSweep, WithoutMemoryGivesNullAndKeepsNothing) {
    Sweep(Fn::HeapAlloc, ERROR_NOT_ENOUGH_MEMORY, [&](DOSDEVICE *list, unsigned) {
        if (fault::Fired(Fn::HeapAlloc) != 0)
            EXPECT_EQ(list, nullptr) << "no part of a list is given";
        else
            EXPECT_EQ(SeenOf(list), baseline_);
    });
}

TEST_F(DeviceListSweep, FailedQueryLeavesOutOneNameOrTheWholeList) {
    Sweep(Fn::QueryDosDeviceA, ERROR_ACCESS_DENIED, [&](DOSDEVICE *list, unsigned n) {
        if (n <= kNameQueries) {
            EXPECT_EQ(list, nullptr) << "the names could not be read";
            return;
        }
        const std::vector<Seen> seen = SeenOf(list);
        EXPECT_TRUE(IsPartOf(seen, baseline_));
        EXPECT_GE(seen.size() + 1, baseline_.size()) << "at most one name is left out";
    });
}

TEST_F(DeviceListSweep, OneTooSmallAnswerOnlyGrowsTheBlock) {
    Sweep(Fn::QueryDosDeviceA, ERROR_INSUFFICIENT_BUFFER,
          [&](DOSDEVICE *list, unsigned) { EXPECT_EQ(SeenOf(list), baseline_); });
}

class RegistryListSweep : public LinksTest {
protected:
    void SetUp() override {
        LinksTest::SetUp();
        for (const char *name : {"DATA", "E:", "LOG", "SPARE"})
            SetDosDevice(name, kPath);
        RegistryList list(GetRegistryDosDevices());
        baseline_ = ValuesOf(list.get());
        ASSERT_EQ(baseline_.size(), 4u);
    }
    RegValues baseline_;
};

TEST_F(RegistryListSweep, EveryRunGivesTheWholeListOrNullWithTheKeyClosed) {
    for (const Fn fn : {Fn::HeapAlloc, Fn::RegEnumValueA, Fn::RegOpenKeyExA}) {
        SCOPED_TRACE(static_cast<int>(fn));
        unsigned n = 1;
        for (; n < kMaxSweep; ++n) {
            SCOPED_TRACE("fault at call " + std::to_string(n));
            fault::Clear();
            fault::FailCall(fn, n, fn == Fn::HeapAlloc ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BUSY);
            HeapWatch heap;
            {
                RegistryList list(GetRegistryDosDevices());
                if (fault::Fired(fn) != 0)
                    EXPECT_EQ(list, nullptr);
                else
                    EXPECT_EQ(ValuesOf(list.get()), baseline_);
                const unsigned opened = fault::Calls(Fn::RegOpenKeyExA) - fault::Fired(Fn::RegOpenKeyExA);
                EXPECT_EQ(fault::Calls(Fn::RegCloseKey), opened) << "the key is closed";
            }
            EXPECT_EQ(heap.live(), 0u) << "a record is kept";
            if (fault::Fired(fn) == 0)
                break;
        }
        EXPECT_GT(n, 1u) << "the builder never made the call";
        EXPECT_LT(n, kMaxSweep);
    }
}

} // namespace
} // namespace linktest

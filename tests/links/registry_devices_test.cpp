// The registry value list of the DOS Devices key: what each record holds, the
// values that don't fit 99 bytes, the failures that give no list, and the
// deletion of one value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interposed_calls.h"
#include "links_test_util.h"

namespace linktest {
namespace {

namespace fault = tobjplat::fault;

using RegistryTest = LinksTest;

// Names are compared without regard to case, so setting "data" last replaces the data of DATA and
// adds no fourth value. The record keeps the first spelling and the first place in the list, but
// carries the later target.
TEST_F(RegistryTest, ListsEveryValueInIndexOrder) {
    SetDosDevice("DATA", kPath);
    SetDosDevice("E:", "\\Device\\Harddisk0\\Partition1");
    SetDosDevice("LOG", kOtherPath);
    SetDosDevice("data", "\\Device\\Harddisk4\\Partition4"); // the same value, set again
    // The watch starts once the values are set, and the inner block destroys the list before the
    // last check. live() therefore goes from 3 to 0 only if the owner of the list gives back every
    // record.
    HeapWatch heap;
    {
        RegistryList list(GetRegistryDosDevices());
        EXPECT_EQ(ValuesOf(list.get()), (RegValues{{"DATA", "\\Device\\Harddisk4\\Partition4"},
                                                   {"E:", "\\Device\\Harddisk0\\Partition1"},
                                                   {"LOG", kOtherPath}}));
        EXPECT_EQ(heap.live(), 3u) << "one allocation per record";
    }
    EXPECT_EQ(heap.live(), 0u);
    EXPECT_FALSE(Log().Exists()) << "the listing logs nothing";
}

// An absent key and a key that exists but holds no values look the same to the caller. A null list
// can't tell them apart, nor tell either from a failure.
TEST_F(RegistryTest, MissingOrEmptyKeyGivesNull) {
    EXPECT_EQ(DosDeviceValueNames(), Strings{});
    EXPECT_EQ(GetRegistryDosDevices(), nullptr) << "no key";
    SetDosDevice("DATA", kPath);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDosDevicesKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // The value is removed with the registry call itself, which leaves the key in place and keeps
    // this test independent of DeleteRegistryDosDevice.
    ASSERT_EQ(RegDeleteValueA(key, "DATA"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(GetRegistryDosDevices(), nullptr) << "a key without values";
    EXPECT_EQ(FreeRegistryDosDevices(nullptr), nullptr);
}

// What a record keeps of a value's data: the bytes up to the first NUL, 99 at
// most; the type is not looked at.
struct DataCase {
    // It becomes part of the test's name, where googletest takes only letters, digits and
    // underscores.
    const char *name;
    DWORD type;
    // Raw bytes as stored, with a terminating NUL only where the case writes one. Data with inner
    // NULs has to be built with an explicit length, because a plain literal would end at the first
    // NUL.
    std::string data;
    std::string target;
};

class RegistryData : public LinksTest, public ::testing::WithParamInterface<DataCase> {};

TEST_P(RegistryData, TargetIsTheDataUpToItsFirstNul) {
    const DataCase &c = GetParam();
    // A normal value comes first, so that each case also shows that odd data doesn't disturb the
    // record before it.
    SetDosDevice("FIRST", kPath);
    SetDosDevice("VALUE", c.type, c.data);
    RegistryList list(GetRegistryDosDevices());
    EXPECT_EQ(ValuesOf(list.get()), (RegValues{{"FIRST", kPath}, {"VALUE", c.target}}));
}

// String98 stores 99 bytes, its NUL included, while the next two fill all 99 without a NUL and
// still lose nothing. The Dword case stores the bytes 43 42 41 00, which is 0x00414243 in
// little-endian order, and reads back as the text "CBA". Empty data still gives a record, with an
// empty target.
INSTANTIATE_TEST_SUITE_P(
    Values, RegistryData,
    ::testing::Values(
        DataCase{"String98", REG_SZ, std::string(98, 's') + '\0', std::string(98, 's')},
        DataCase{"String99WithoutNul", REG_SZ, std::string(99, 's'), std::string(99, 's')},
        DataCase{"Binary99", REG_BINARY, std::string(99, 'b'), std::string(99, 'b')},
        DataCase{"MultiString", REG_MULTI_SZ, std::string("\\Device\\A\0\\Device\\B\0\0", 22), "\\Device\\A"},
        DataCase{"Dword", REG_DWORD, std::string("CBA\0", 4), "CBA"},
        DataCase{"Empty", REG_SZ, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A value whose name or data does not fit 99 bytes empties the whole list.
struct TooLongCase {
    const char *what;
    std::string name;
    std::string data;
    // Whether a list comes back at all. Where it is false, FIRST is lost as well, though it would
    // fit by itself.
    bool listed;
};

// The two limits differ by one character. A name is counted without its NUL but needs room for it,
// so 98 characters fit and 99 don't. The size of data includes any NUL that was stored, so 98
// characters plus NUL make 99 bytes and fit, and 99 plus NUL make 100 and don't.
TEST_F(RegistryTest, ValueNameOrDataPast99BytesGivesNoList) {
    const TooLongCase cases[] = {
        {"name of 98", std::string(98, 'n'), "x", true},
        {"name of 99", std::string(99, 'n'), "x", false},
        {"data of 99", "VALUE", std::string(98, 'd') + '\0', true},
        {"data of 100", "VALUE", std::string(99, 'd') + '\0', false},
        {"data of 300", "VALUE", std::string(300, 'd'), false},
    };
    for (const TooLongCase &c : cases) {
        SCOPED_TRACE(c.what);
        SetDosDevice("FIRST", kPath);
        SetDosDevice(c.name, REG_SZ, c.data);
        HeapWatch heap;
        {
            RegistryList list(GetRegistryDosDevices());
            EXPECT_EQ(list != nullptr, c.listed);
            if (list != nullptr) {
                EXPECT_EQ(ValuesOf(list.get()).back().name, c.name);
            }
        }
        EXPECT_EQ(heap.live(), 0u);
        // The cases share one registry, so each removes its value before the next. This is an
        // ASSERT because a value left behind that is too long would empty the list of every later
        // case. It also shows that deletion by name works where listing doesn't.
        ASSERT_EQ(DeleteRegistryDosDevice(c.name.c_str()), 1);
    }
}

TEST_F(RegistryTest, FailedStepGivesNullWithTheKeyClosedAndNoRecordKept) {
    SetDosDevice("DATA", kPath);
    SetDosDevice("E:", kOtherPath);
    SetDosDevice("LOG", kOtherPath);
    const struct {
        const char *what;
        Fn fn;
        // Which call of fn fails, counted from the last fault::Clear(). Failing at the third
        // value, or at the second allocation, means that earlier records exist already and have to
        // be freed.
        unsigned nth;
        DWORD error;
    } cases[] = {
        {"key not opened", Fn::RegOpenKeyExA, 1, ERROR_ACCESS_DENIED},
        {"first value unreadable", Fn::RegEnumValueA, 1, ERROR_ACCESS_DENIED},
        {"third value unreadable", Fn::RegEnumValueA, 3, ERROR_BUSY},
        {"no memory for the second record", Fn::HeapAlloc, 2, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fault::Clear();
        fault::FailCall(c.fn, c.nth, c.error);
        HeapWatch heap;
        EXPECT_EQ(GetRegistryDosDevices(), nullptr);
        EXPECT_EQ(fault::Fired(c.fn), 1u);
        EXPECT_EQ(heap.live(), 0u);
        // An open that was made to fail yields no key to close. In the first case this is 1 - 1 =
        // 0 expected closes, and in the others 1 - 0 = 1.
        const unsigned opened = fault::Calls(Fn::RegOpenKeyExA) - fault::Fired(Fn::RegOpenKeyExA);
        EXPECT_EQ(fault::Calls(Fn::RegCloseKey), opened) << "the key is closed";
    }
    EXPECT_FALSE(Log().Exists()) << "none of these is logged";
}

TEST_F(RegistryTest, ListIsASnapshotThatDeletionsDoNotFollow) {
    SetDosDevice("DATA", kPath);
    SetDosDevice("LOG", kOtherPath);
    RegistryList list(GetRegistryDosDevices());
    // The names come from the list while the values behind them disappear, so the records can't
    // depend on the registry after the call returns.
    for (const RegValue &v : ValuesOf(list.get()))
        ASSERT_EQ(DeleteRegistryDosDevice(v.name.c_str()), 1);
    EXPECT_EQ(DosDeviceValueNames(), Strings{});
    EXPECT_EQ(ValuesOf(list.get()), (RegValues{{"DATA", kPath}, {"LOG", kOtherPath}}));
}

using DeleteRegistryDosDeviceTest = LinksTest;

TEST_F(DeleteRegistryDosDeviceTest, DeletesTheValueOfThatNameAnyCase) {
    SetDosDevice("DATA", kPath);
    SetDosDevice("LOG", kOtherPath);
    fault::Clear();
    EXPECT_EQ(DeleteRegistryDosDevice("data"), 1);
    EXPECT_EQ(fault::Calls(Fn::RegCloseKey), 1u);
    EXPECT_EQ(DosDeviceValueNames(), Strings{"LOG"});
    EXPECT_FALSE(Log().Exists());
}

// The result tells whether the value is gone, not whether this call removed it, so a name that was
// never there gives 1 too.
TEST_F(DeleteRegistryDosDeviceTest, AbsentValueGivesOne) {
    SetDosDevice("LOG", kOtherPath);
    EXPECT_EQ(DeleteRegistryDosDevice("DATA"), 1);
    EXPECT_EQ(DosDeviceValueNames(), Strings{"LOG"});
}

TEST_F(DeleteRegistryDosDeviceTest, KeyThatCantBeOpenedGivesZero) {
    EXPECT_EQ(DeleteRegistryDosDevice("DATA"), 0) << "no key";
    SetDosDevice("DATA", kPath);
    fault::Clear();
    fault::FailCall(Fn::RegOpenKeyExA, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeleteRegistryDosDevice("DATA"), 0);
    // No key was obtained, so there is nothing to close. The failed deletion further down differs:
    // there the key was opened and has to be closed once.
    EXPECT_EQ(fault::Calls(Fn::RegCloseKey), 0u);
    EXPECT_EQ(DosDeviceValueNames(), Strings{"DATA"});
}

// A deletion that fails for another reason than the value's absence leaves the
// persistent definition in place, and says so.
TEST_F(DeleteRegistryDosDeviceTest, FailedDeletionGivesZeroAndClosesTheKey) {
    SetDosDevice("DATA", kPath);
    fault::Clear();
    fault::FailCall(Fn::RegDeleteValueA, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeleteRegistryDosDevice("DATA"), 0);
    EXPECT_EQ(fault::Calls(Fn::RegCloseKey), 1u);
    EXPECT_EQ(DosDeviceValueNames(), Strings{"DATA"});
}

} // namespace
} // namespace linktest

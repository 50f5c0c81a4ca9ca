#include "links_test_util.h"

#include <algorithm>

#include "support/log.h"

namespace linktest {
namespace {

// Reads `name`'s list (every name when null) with a buffer large enough for any
// table of the tests.
Strings QueryList(const char *name) {
    std::vector<char> list(1 << 20);
    // Zero means failure. An undefined name is the one accepted reason and reads as an empty list;
    // another error fails the test as well.
    if (QueryDosDeviceA(name, list.data(), static_cast<DWORD>(list.size())) == 0) {
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "QueryDosDeviceA(" << (name ? name : "null") << ")";
        return {};
    }
    return ListStrings(list.data());
}

} // namespace

// The pointers are borrowed from the list and last only as long as it does.
std::vector<const DOSDEVICE *> Records(const DOSDEVICE *first) {
    std::vector<const DOSDEVICE *> records;
    for (const DOSDEVICE *d = first; d != nullptr; d = d->pNextDevice)
        records.push_back(d);
    return records;
}

Strings ListStrings(const char *list) {
    Strings strings;
    // Steps over a string and its NUL. For "A\0B\0\0" the positions are 0, 2 and 4, where the
    // empty string ends the walk.
    for (const char *s = list; *s != '\0'; s += std::string(s).size() + 1)
        strings.emplace_back(s);
    return strings;
}

Strings MatchingTargets(const DOSDEVICE &device) {
    Strings targets;
    for (DWORD i = 0; i < device.nTargets; ++i)
        targets.emplace_back(device.apszTargets[i]);
    return targets;
}

size_t ListBytes(const Strings &strings) {
    // Starts at 1 for the closing empty string: {"AB", "C"} takes 1 + 3 + 2 = 6 bytes.
    size_t bytes = 1;
    for (const std::string &s : strings)
        bytes += s.size() + 1;
    return bytes;
}

Strings StringsTaking(const std::string &stem, size_t total, size_t count) {
    Strings strings;
    size_t room = total - 1;
    for (size_t i = 0; i < count; ++i) {
        // Shares the remaining room evenly among the strings still to come. The last one divides
        // by 1 and takes all that is left, so the total comes out exact.
        const size_t chars = room / (count - i); // the string and its NUL
        std::string s = stem + std::to_string(i) + "_";
        // Were the share too small, the resize below would cut into the number that keeps the
        // strings distinct.
        EXPECT_LT(s.size(), chars) << "too many strings for " << total << " bytes";
        s.resize(chars - 1, 'x');
        strings.push_back(s);
        room -= chars;
    }
    EXPECT_EQ(ListBytes(strings), total);
    return strings;
}

RegValues ValuesOf(const REGDOSDEVICE *first) {
    RegValues values;
    for (const REGDOSDEVICE *v = first; v != nullptr; v = v->pNextValue)
        values.push_back({v->szValueName, v->szTarget});
    return values;
}

void LinksTest::SetDosDevice(const std::string &name, DWORD type, const std::string &data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDosDevicesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // From here on failures are only recorded, so that the key still gets closed.
    EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE *>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS)
        << name;
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

Strings LinksTest::DosDeviceValueNames() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDosDevicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    Strings names;
    // The bound ends the loop even if the enumeration never reports its end.
    for (DWORD index = 0; index < 10000; ++index) {
        char name[1024];
        // Set anew for each value, because the call replaces the buffer size with the length of
        // the name, NUL excluded.
        DWORD size = sizeof name;
        const LONG result = RegEnumValueA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) {
            EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
            break;
        }
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

void LinksTest::Define(const std::string &name, const std::string &target) {
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name.c_str(), target.c_str()))
        << "DefineDosDeviceA(" << name << ", " << target << ") failed with " << GetLastError();
}

void LinksTest::DefineInOrder(const std::string &name, const Strings &targets) {
    // A new definition goes in front of the earlier ones: for {A, B}, B is pushed first and A
    // second, which lists A, B.
    for (auto t = targets.rbegin(); t != targets.rend(); ++t)
        Define(name, *t);
}

Strings LinksTest::Targets(const std::string &name) { return QueryList(name.c_str()); }

Strings LinksTest::Names() { return QueryList(nullptr); }

Inventory LinksTest::AddAndOpen(const diskimage::Image &image, const std::string &file, bool scan) {
    const int number = AddDisk(image, file);
    disk_names_.push_back("PhysicalDrive" + std::to_string(number));
    Inventory disk(QueryOpenPhysicalDisk(disk_names_.back().c_str()));
    EXPECT_NE(disk, nullptr) << disk_names_.back();
    if (disk && scan) {
        EXPECT_NE(QueryDiskPartitions(disk.get()), nullptr) << disk_names_.back();
    }
    return disk;
}

Strings LinksTest::LogTextsFrom(size_t first) const {
    const Strings all = LogTexts();
    // Clamped, so a start beyond the end gives an empty result.
    return Strings(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
}

std::string LinksTest::PrimeLog() {
    LogMessage("prime\n");
    return "prime\n";
}

} // namespace linktest

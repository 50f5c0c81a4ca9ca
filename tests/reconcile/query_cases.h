// The inventory queries' tables of cases, with the library's answer to each:
// which slot decides whether a name is in use, and the disk number of an
// argument. One table for the Linux tests and the Wine run of the DLL's
// exports; standard C++ only, so that the Windows build compiles it too.
#pragma once

#include <climits>
#include <vector>

#include "reconcile_test_util.h"

namespace rectest {

struct InUseCase {
    const char *name;
    std::vector<std::vector<Slot>> disks; // slots of each disk, in chain order
    const char *asked;
    int result;
};

inline const std::vector<InUseCase> &InUseCases() {
    static const std::vector<InUseCase> cases = {
        {"CurrentName", {{{.link = "db1", .requested = "x"}}}, "db1", 1},
        {"CurrentNameInOtherCase", {{{.link = "DataBase_1", .requested = "x"}}}, "dATAbASE_1", 1},
        {"RequestedName", {{{.link = "old", .requested = "new"}}}, "NEW", -1},
        {"RequestedBeforeCurrentInOneSlot", {{{.link = "same", .requested = "same"}}}, "same", -1},
        {"CurrentOnEarlierSlotBeatsRequestedOnLater",
         {{{.link = "db1", .requested = "x"}, {.requested = "db1"}}},
         "db1",
         1},
        {"RequestedOnEarlierSlotBeatsCurrentOnLater",
         {{{.link = "y", .requested = "db1"}, {.link = "db1", .requested = "z"}}},
         "db1",
         -1},
        {"EarlierDiskDecides",
         {{{.link = "a", .requested = "db1"}}, {{.link = "db1", .requested = "b"}}},
         "db1",
         -1},
        {"NameOnALaterDisk",
         {{{.link = "a", .requested = "b"}}, {{.link = "db1", .requested = "c"}}},
         "db1",
         1},
        {"InvalidSlotNeverMatches",
         {{{.valid = false, .link = "db1", .requested = "db1"}, {.link = "q", .requested = "r"}}},
         "db1",
         0},
        {"InvalidSlotIsPassedOver",
         {{{.valid = false, .link = "x", .requested = "db1"}, {.link = "db1", .requested = "r"}}},
         "db1",
         1},
        {"NoSlotHasIt", {{{.link = "db1", .requested = "db2"}}}, "db3", 0},
        {"PrefixOfANameIsNotIt", {{{.link = "db10", .requested = "db11"}}}, "db1", 0},
        {"LongerNameIsNotIt", {{{.link = "db1", .requested = "db2"}}}, "db1x", 0},
        {"EmptyNameMatchesAnEmptyRequest",
         {{{.link = "db1", .requested = "n"}, {.link = "db2"}}},
         "",
         -1},
        {"EmptyNameMatchesAnEmptyCurrentName", {{{.requested = "n"}}}, "", 1},
        {"EmptyNameWhenEverySlotHasBoth", {{{.link = "a", .requested = "b"}}}, "", 0},
        {"DiskWithoutSlots", {{}, {{.link = "db1", .requested = "x"}}}, "db1", 1},
    };
    return cases;
}

// The inventory of a case: its disks in order, each with one signature.
inline void MakeInUseInventory(const InUseCase &c, MadeInventory *inventory) {
    for (const std::vector<Slot> &slots : c.disks)
        inventory->AddDisk(0x1111u, slots);
}

struct ArgCase {
    const char *arg;
    int number;
};

inline const std::vector<ArgCase> &DiskNumberArgCases() {
    static const std::vector<ArgCase> cases = {
        {"", -1},
        {"-", -1},
        {"-d", -1},
        {"12", -1},
        {"-d0", 0},
        {"-d007", 7},
        {"-d3", 3},
        {"xy12", 12},
        {"  9", 9},
        {"9x5", 5},
        {"-d 3", -1},
        {"-d3 ", -1},
        {"-d+3", -1},
        {"-d-3", -1},
        {"-dx", -1},
        {"-d1a2", -1},
        {"-d2147483647", INT_MAX},
        {"-d002147483647", INT_MAX},
        {"-d2147483648", -1},
        {"-d99999999999999999999", -1},
        {"-d99999999999999999999x", -1},
    };
    return cases;
}

} // namespace rectest

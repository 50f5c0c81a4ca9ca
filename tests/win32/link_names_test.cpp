/*
 * CreateLinksFromGUI of tobjlib.dll under Wine by the one table of link names
 * that the Linux suites use (tests/kit/link_name_cases.h). Wine's made-up disk
 * opens, so each name meets the check as it does on NT. A refused name is that
 * slot's failure: one line names the rule and the walk ends before any sector
 * is read or the slot behind it is touched. An accepted one passes the check
 * and goes on to its stamp, whose sector lies far beyond the disk's end, so its
 * read fails ("Error Marking partition"): nothing is ever written to the disk,
 * and no link is defined (Wine's DefineDosDeviceA can't hold longer names).
 */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/link_name_cases.h"
#include "tobjlib.h"
#include "wine_kit.h"

namespace {

struct {
    HMODULE module;
    __typeof__(&CreateLinksFromGUI) CreateLinksFromGUI;
} lib;

KitSystemDisks g_disks;

// Far beyond any disk: no sector is read there, so none can be written.
constexpr LONGLONG kBeyondTheDisk = 1LL << 50;

// 1 when reading a sector at kBeyondTheDisk of the made-up disk gives none, as
// the cases need (they must never reach a write).
bool NothingIsReadBeyondTheDisk() {
    char path[80];
    snprintf(path, sizeof path, "\\\\.\\%s", g_disks.openable);
    HANDLE disk = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER at;
    at.QuadPart = kBeyondTheDisk;
    std::vector<char> sector(g_disks.geometry.BytesPerSector);
    DWORD read = 0;
    const BOOL moved = SetFilePointerEx(disk, at, nullptr, FILE_BEGIN);
    const BOOL ok = moved && ReadFile(disk, sector.data(), static_cast<DWORD>(sector.size()), &read, nullptr);
    CloseHandle(disk);
    return !ok || read < sector.size();
}

void TheTableOfNamesGivesEachItsVerdict() {
    KIT_CHECK(g_disks.openable[0] != '\0', "Wine lists no PhysicalDrive that opens");
    if (g_disks.openable[0] == '\0')
        return;
    KIT_CHECK(NothingIsReadBeyondTheDisk(), "%s gives a sector beyond its end", g_disks.openable);
    if (KitFailures() != 0)
        return;
    char path[64];
    snprintf(path, sizeof path, "\\Device\\Harddisk%ld\\Partition1", static_cast<long>(g_disks.openableNumber));
    for (const kit::LinkNameCase &c : kit::LinkNameCases()) {
        static PARTINFO slots[2];
        memset(slots, 0, sizeof slots);
        for (PARTINFO &slot : slots) {
            slot.bValid = 1;
            slot.StartingOffset.QuadPart = kBeyondTheDisk;
            slot.HiddenSectors = 1;
            snprintf(slot.szDevicePath, sizeof slot.szDevicePath, "%s", path);
        }
        memcpy(slots[0].szNewLinkName, c.name.data(), std::min(c.name.size(), sizeof slots[0].szNewLinkName));
        strcpy(slots[1].szNewLinkName, "GOOD");
        std::vector<BYTE> sector(g_disks.geometry.BytesPerSector);
        DISKINFO disk;
        memset(&disk, 0, sizeof disk);
        disk.hDisk = INVALID_HANDLE_VALUE;
        disk.pszDiskName = g_disks.openable;
        disk.Geometry = g_disks.geometry;
        disk.pSector = sector.data();
        disk.nDiskNumber = g_disks.openableNumber;
        disk.nSlots = 2;
        disk.pSlots = slots;

        KitLogSpan span;
        KitSpanBegin(&span);
        const int result = lib.CreateLinksFromGUI(&disk);
        KitSpanEnd(&span, GetCurrentThreadId());

        KIT_CHECK(result == 0, "%s: the walk succeeded", c.label);
        KIT_CHECK(disk.hDisk == INVALID_HANDLE_VALUE, "%s: the disk was left open", c.label);
        KIT_CHECK(strcmp(slots[1].szNewLinkName, "GOOD") == 0 && slots[1].szLinkName[0] == '\0',
                  "%s: the slot behind was touched", c.label);
        if (c.why != nullptr) {
            KitTexts expected = {};
            KitAddText(&expected, "Link name %s for %s refused: %s\n", c.shown.c_str(), path, c.why);
            KitExpectTexts(span.entries, span.count, expected.pointers, expected.count, c.label);
            KIT_CHECK(slots[0].szLinkName[0] == '\0' && slots[0].bMark == 0,
                      "%s: the refused slot changed", c.label);
        } else {
            KIT_CHECK(span.count >= 1 && strcmp(span.entries[span.count - 1].text,
                                                "Error Marking partition\n") == 0,
                      "%s: the name did not reach its stamp", c.label);
            for (int i = 0; i < span.count; ++i)
                KIT_CHECK(strstr(span.entries[i].text, " refused: ") == nullptr, "%s: refused: %s",
                          c.label, span.entries[i].text);
            KIT_CHECK(std::string(slots[0].szLinkName) == c.name, "%s: the name was not taken", c.label);
        }
    }
}

} // namespace

int main() {
    lib.module = KitLoadLibrary("tobjlib.dll");
    if (lib.module == nullptr)
        return KitFinish();
    lib.CreateLinksFromGUI = KIT_BIND(lib.module, CreateLinksFromGUI);
    if (KitFailures() != 0)
        return KitFinish();
    KitExamineSystemDisks(&g_disks);
    KitRun("TheTableOfNamesGivesEachItsVerdict", TheTableOfNamesGivesEachItsVerdict);
    FreeLibrary(lib.module);
    return KitFinish();
}

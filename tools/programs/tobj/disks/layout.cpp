/*
 * Fetches a disk's partition entries and judges them. ReadDriveLayout asks the system for the
 * layout, BrokenRules puts into words where it departs from the expected chain, and
 * PartitionNumbers with FormatNumbers reduce it to pairs for display. Entries come in tables of
 * four, the MBR's first and then one table per EBR, so index / 4 is the table and index % 4 the
 * place in it. The judging functions do not look at the error field: callers must test it first,
 * or a failed read looks like an MBR without a chain.
 */
#include "tobj/disks/layout.h"

#include <cstring>

#include "tobj/tobj.h"

namespace tobj {
namespace {

// A layout of this size holds over half a million entries: far beyond any disk.
constexpr size_t kMaxLayoutBytes = 16u << 20;

// Closes the handle on each return path of ReadDriveLayout, including those out of its retry loop.
struct DiskHandle {
    HANDLE handle;
    ~DiskHandle() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

constexpr BYTE kLinuxExtended = 0x85;

bool IsExtended(BYTE type) {
    return type == PARTITION_EXTENDED || type == PARTITION_XINT13_EXTENDED;
}

// What stands in an MBR whose layout shows no EBR: an extended partition whose
// first EBR lacks the mark, one of type 0x85, or none at all.
std::string NoChainReason(const std::vector<PARTITION_INFORMATION> &e) {
    // All entries are searched for a true extended type before any 0x85 is considered, so the
    // former decides the message even when it stands later in the table.
    for (size_t i = 0; i < e.size(); ++i)
        if (IsExtended(e[i].PartitionType))
            return "the MBR's extended partition (entry " + std::to_string(i) +
                   ") holds no EBR: its first sector lacks the boot mark 0x55 0xAA";
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].PartitionType == kLinuxExtended)
            return "the MBR's extended partition (entry " + std::to_string(i) +
                   ") has type 0x85 (Linux extended), which the system does not read as an "
                   "extended partition: no EBR behind it is read; it must be of type 5";
    return "the MBR holds no extended partition with logical drives";
}

} // namespace

DriveLayout ReadDriveLayout(int disk_number) {
    DriveLayout layout;
    const std::string path = "\\\\.\\" + DiskName(disk_number);
    const DiskHandle disk{CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr)};
    if (disk.handle == INVALID_HANDLE_VALUE) {
        layout.error = GetLastError();
        return layout;
    }
    std::vector<uint8_t> buffer(64u << 10);
    DWORD returned = 0;
    // The buffer starts at 64 KiB and doubles while the system calls it too small; the last try is
    // at 16 MiB. Any other error, or a refusal at that size, returns with the error set and no
    // entries.
    while (!DeviceIoControl(disk.handle, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
        layout.error = GetLastError();
        if (layout.error != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kMaxLayoutBytes)
            return layout;
        buffer.resize(buffer.size() * 2);
    }
    // An earlier round that was too small left its code here.
    layout.error = ERROR_SUCCESS;
    DRIVE_LAYOUT_INFORMATION head;
    std::memcpy(&head, buffer.data(), offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry));
    layout.signature = head.Signature;
    constexpr size_t kHead = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
    const size_t room = returned > kHead ? (returned - kHead) / sizeof(PARTITION_INFORMATION) : 0;
    // The count in the head is cut to the entries that the returned bytes can hold, so the copy
    // below stays within them.
    layout.entries.resize(head.PartitionCount < room ? head.PartitionCount : room);
    std::memcpy(layout.entries.data(), buffer.data() + kHead,
                layout.entries.size() * sizeof(PARTITION_INFORMATION));
    return layout;
}

std::vector<std::string> BrokenRules(const DriveLayout &layout) {
    constexpr size_t kPerTable = 4;
    const std::vector<PARTITION_INFORMATION> &e = layout.entries;
    const auto type = [](const PARTITION_INFORMATION &p) {
        return std::to_string(unsigned{p.PartitionType});
    };
    // Four entries or fewer are the MBR alone, so there is no EBR to check and the one useful
    // answer is why the chain is missing.
    if (e.size() <= kPerTable)
        return {NoChainReason(e)};
    if (e.size() % kPerTable != 0)
        return {"the layout's entry count " + std::to_string(e.size()) + " is not a multiple of 4"};
    std::vector<std::string> broken;
    // Exactly type 5 is wanted: PARTITION_XINT13_EXTENDED passes IsExtended but breaks this rule.
    if (e[0].PartitionType != PARTITION_EXTENDED)
        broken.push_back("the first MBR entry must be an extended partition of type 5; it is of type " +
                         type(e[0]) +
                         (e[0].PartitionType == kLinuxExtended
                              ? " (0x85, Linux extended, which the system does not read as one)"
                              : ""));
    for (size_t i = 1; i < kPerTable; ++i) {
        if (e[i].RecognizedPartition)
            broken.push_back("MBR entry " + std::to_string(i) + " holds a partition of type " +
                             type(e[i]) + " that the system mounts; nothing mounted may stand " +
                             "beside the extended partition");
        if (IsExtended(e[i].PartitionType) || e[i].PartitionType == kLinuxExtended)
            broken.push_back("MBR entry " + std::to_string(i) +
                             " holds a second extended partition (type " + type(e[i]) +
                             "), whose EBRs the system does not read: their logical drives could "
                             "overlap the eligible ones");
    }
    // With 12 entries t runs over 1 and 2: the drives are entries 4 and 8, the links 5 and 9, and
    // the slots 0 and 1.
    for (size_t t = 1; t < e.size() / kPerTable; ++t) {
        const PARTITION_INFORMATION &drive = e[t * kPerTable];
        const PARTITION_INFORMATION &link = e[t * kPerTable + 1];
        // The EBR by the slot of its drive, and by the number the library's
        // log gives its table (the MBR's table is the first).
        const std::string ebr = "the EBR of slot " + std::to_string(t - 1) + " (partition table " +
                                std::to_string(t + 1) + " in the library's log)";
        // Only the first EBR may hold a logical drive the system does not mount.
        if (!drive.RecognizedPartition && t >= 2)
            broken.push_back(ebr + " holds no logical drive the system recognizes (its first entry is "
                                   "of type " + type(drive) + ")");
        // A second entry that the system does not recognize passes whatever its type; only a
        // recognized one has to be a link.
        if (link.RecognizedPartition && link.PartitionType != PARTITION_EXTENDED)
            broken.push_back("the second entry of " + ebr + " must link the next EBR (type 5); it is of type " +
                             type(link));
    }
    return broken;
}

std::vector<EntryNumber> PartitionNumbers(const DriveLayout &layout) {
    std::vector<EntryNumber> numbers;
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        const PARTITION_INFORMATION &e = layout.entries[i];
        const bool partition =
            e.PartitionType != PARTITION_ENTRY_UNUSED && !IsExtended(e.PartitionType);
        // A partition without a number is kept, so it shows up as "4:0"; an unused or extended
        // entry appears only if it carries a number.
        if (partition || e.PartitionNumber != 0)
            numbers.push_back(EntryNumber{static_cast<uint32_t>(i), e.PartitionNumber});
    }
    return numbers;
}

std::string FormatNumbers(const std::vector<EntryNumber> &numbers) {
    std::string text;
    for (const EntryNumber &n : numbers)
        text += (text.empty() ? "" : " ") + std::to_string(n.entry) + ":" + std::to_string(n.number);
    return text.empty() ? "(none)" : text;
}

} // namespace tobj

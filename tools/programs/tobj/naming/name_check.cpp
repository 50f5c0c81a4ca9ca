#include "tobj/naming/name_check.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "tobj/disks/disk_scan.h"
#include "tobj/naming/slot_lookup.h"
#include "tobj/output/disk_text.h"
#include "tobj/tobj.h"

namespace tobj {
namespace {

// The stamp: "TVXLINK", the name field, a zero byte; in the first bytes of
// the EBR, whose boot record mark stands at bytes 510-511 at every sector size.
constexpr char kMagic[] = "TVXLINK";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kStampSize = kMagicSize + TOBJ_LINK_NAME_SIZE + 1;
constexpr size_t kMarkOffset = 510;

// The stamp sector of one partition, through the node's handle of its disk.
class StampSector {
public:
    StampSector(const DISKINFO &disk, const PARTINFO &slot)
        : size_(disk.Geometry.BytesPerSector),
          offset_(slot.StartingOffset.QuadPart -
                  static_cast<LONGLONG>(slot.HiddenSectors) * disk.Geometry.BytesPerSector) {
        const std::string path = "\\\\.\\" + DiskName(disk.nDiskNumber);
        handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            why_ = "cannot open " + path + " (" + ErrorText(GetLastError()) + ")";
    }
    ~StampSector() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    StampSector(const StampSector &) = delete;
    StampSector &operator=(const StampSector &) = delete;

    const std::string &why() const { return why_; }

    // Moves the sector between the disk and *bytes; false with why() set.
    bool Read(std::vector<uint8_t> *bytes) { return Move(bytes, false); }
    bool Write(std::vector<uint8_t> *bytes) { return Move(bytes, true); }

private:
    bool Move(std::vector<uint8_t> *bytes, bool write) {
        if (handle_ == INVALID_HANDLE_VALUE)
            return false;
        bytes->resize(size_);
        LONG high = static_cast<LONG>(offset_ >> 32);
        DWORD moved = 0;
        SetLastError(ERROR_SUCCESS);
        const bool placed = SetFilePointer(handle_, static_cast<LONG>(offset_ & 0xFFFFFFFF), &high,
                                           FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
                            GetLastError() == ERROR_SUCCESS;
        const bool done = placed && (write ? WriteFile(handle_, bytes->data(), size_, &moved, nullptr)
                                           : ReadFile(handle_, bytes->data(), size_, &moved, nullptr));
        if (done && moved == size_)
            return true;
        why_ = std::string(write ? "cannot write" : "cannot read") + " the stamp sector (" +
               (done ? "short transfer" : ErrorText(GetLastError())) + ")";
        return false;
    }

    DWORD size_;
    LONGLONG offset_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string why_;
};

bool HasMark(const std::vector<uint8_t> &sector) {
    return sector.size() >= kMarkOffset + 2 && sector[kMarkOffset] == 0x55 &&
           sector[kMarkOffset + 1] == 0xAA;
}

// The stamp bytes the library writes for `name`.
std::vector<uint8_t> StampOf(const std::string &name) {
    std::vector<uint8_t> stamp(kStampSize, 0);
    std::memcpy(stamp.data(), kMagic, kMagicSize);
    std::memcpy(stamp.data() + kMagicSize, name.data(), std::min(name.size(), size_t{TOBJ_LINK_NAME_SIZE - 1}));
    return stamp;
}

// Puts `old` back over the stamp of `name`; "" or why not. A sector that lost
// its mark was wiped, one that holds another stamp was written by someone
// else since: either way this writer leaves it alone.
std::string PutBack(const DISKINFO &disk, const PARTINFO &slot, const std::string &name,
                    const OldStamp &old) {
    if (old.bytes.size() != kStampSize)
        return "the old stamp was not read (" + old.why + ")";
    StampSector sector(disk, slot);
    std::vector<uint8_t> bytes;
    if (!sector.Read(&bytes))
        return sector.why();
    if (!HasMark(bytes))
        return "its sector is no boot record any more";
    if (!std::equal(bytes.begin(), bytes.begin() + kStampSize, StampOf(name).begin()))
        return "its sector holds another stamp by now";
    std::copy(old.bytes.begin(), old.bytes.end(), bytes.begin());
    if (!sector.Write(&bytes))
        return sector.why();
    return "";
}

// The new name's mapping to the partition taken away on this node: the name
// is the other partition's.
void RemoveLinkOf(const PARTINFO &slot, const std::string &name) {
    DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_RAW_TARGET_PATH,
                     name.c_str(), slot.szDevicePath);
}

} // namespace

OldStamp ReadOldStamp(const DISKINFO &disk, const PARTINFO &slot) {
    StampSector sector(disk, slot);
    std::vector<uint8_t> bytes;
    if (!sector.Read(&bytes))
        return OldStamp{{}, sector.why()};
    bytes.resize(kStampSize);
    return OldStamp{bytes, ""};
}

std::string UndoIfNamedTwice(const DISKINFO &disk, const PARTINFO &slot, const std::string &name,
                             const OldStamp &old) {
    const NodeScan scan;
    const SlotRef self = FindSlotByPath(scan.chain(), slot.szDevicePath);
    const SlotRef holder = FindNameHolder(scan.chain(), name, self.disk ? &self.get() : nullptr);
    if (holder.disk == nullptr)
        return "";
    std::string said = "another writer gave it to " + std::string(holder.get().szDevicePath) + " (" +
                       holder.disk->pszDiskName + " slot " + std::to_string(holder.slot) +
                       ") at the same moment; ";
    RemoveLinkOf(slot, name);
    if (const std::string why = PutBack(disk, slot, name, old); !why.empty())
        return said + "the stamp written here could not be taken back: " + why;
    // The old stamp is back, and with it the old name's link.
    if (slot.szPrevLinkName[0] != '\0')
        DefineDosDeviceA(DDD_RAW_TARGET_PATH, slot.szPrevLinkName, slot.szDevicePath);
    return said + "the old stamp is back (" +
           (slot.szPrevLinkName[0] != '\0'
                ? "link name " + Printable({slot.szPrevLinkName, strnlen(slot.szPrevLinkName, TOBJ_LINK_NAME_SIZE)})
                : "no link name") + ")";
}

} // namespace tobj

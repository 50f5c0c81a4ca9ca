// DeviceIoControl on a raw disk handle: geometry, and the drive layout read
// from and written to the disk's MBR/EBR tables.
#include <cstring>
#include <vector>

#include "disk/disk_handle.h"
#include "disk/disk_refusals.h"
#include "base/errors.h"
#include "base/fault_gate.h"
#include "disk/kernel_partitions.h"
#include "formats/layout_codec.h"
#include "disk/layout_outcomes.h"
#include "node/machine_db.h"
#include "tobjplat/win32/files.h"
#include "winioctl.h"

namespace tobjplat {
namespace {

constexpr DWORD kLayoutHeadSize = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
constexpr DWORD kEntrySize = sizeof(PARTITION_INFORMATION);

// The handle's disk, one sector at a time, for the layout codec; the sectors
// read go to *kept when given.
class HandleSectors : public layout::SectorDevice {
public:
    explicit HandleSectors(const DiskHandle &handle, LayoutSectors *kept = nullptr)
        : handle_(handle), kept_(kept) {}

    uint32_t sector_size() const override { return handle_.disk.sector_size; }
    uint64_t sector_count() const override { return handle_.size / handle_.disk.sector_size; }
    DWORD Read(uint64_t lba, uint8_t *sector) override {
        const DWORD error = Move(Direction::Read, lba, sector, ERROR_READ_FAULT);
        if (error == ERROR_SUCCESS && kept_ != nullptr)
            kept_->Keep(lba, sector, sector_size());
        return error;
    }
    DWORD Write(uint64_t lba, const uint8_t *sector) override {
        written_ = true;
        return Move(Direction::Write, lba, const_cast<uint8_t *>(sector), ERROR_WRITE_FAULT);
    }
    // Whether a write was tried, so that it must be flushed.
    bool written() const { return written_; }

private:
    DWORD Move(Direction direction, uint64_t lba, uint8_t *sector, DWORD cut_short) {
        size_t moved = 0;
        const DWORD error =
            TransferAt(handle_, direction, sector, sector_size(), lba * sector_size(), &moved);
        if (error != ERROR_SUCCESS)
            return error;
        // Only a backing file cut shorter while open ends inside a sector.
        return moved == sector_size() ? ERROR_SUCCESS : cut_short;
    }

    const DiskHandle &handle_;
    LayoutSectors *kept_;
    bool written_ = false;
};

DWORD GetGeometry(const DiskHandle &handle, LPVOID out, DWORD out_size, DWORD *returned) {
    if (out == nullptr || out_size < sizeof(DISK_GEOMETRY))
        return ERROR_INSUFFICIENT_BUFFER;
    const DiskConfig &disk = handle.disk;
    DISK_GEOMETRY geometry{};
    // Divided step by step: the product of the three can pass 64 bits.
    geometry.Cylinders.QuadPart = static_cast<LONGLONG>(
        handle.size / disk.sector_size / disk.tracks_per_cylinder / disk.sectors_per_track);
    geometry.MediaType = FixedMedia;
    geometry.TracksPerCylinder = disk.tracks_per_cylinder;
    geometry.SectorsPerTrack = disk.sectors_per_track;
    geometry.BytesPerSector = disk.sector_size;
    std::memcpy(out, &geometry, sizeof geometry);
    *returned = sizeof geometry;
    return ERROR_SUCCESS;
}

// The layout kept by the request before, when it found the buffer too small;
// else the layout read afresh, whose sectors the handle then keeps. *drops is
// the handle's count of drops when the layout was read.
layout::Outcome TakeLayout(const DiskHandle &handle, layout::Layout *layout, uint64_t *drops) {
    {
        std::lock_guard<std::mutex> hold(handle.layout_lock);
        *drops = handle.layout_drops;
        if (handle.retry_layout) {
            *layout = std::move(*handle.retry_layout);
            handle.retry_layout.reset();
            return layout::Outcome{};
        }
        handle.layout_sectors.Clear();
    }
    LayoutSectors kept;
    const layout::Outcome o = ReadNodeLayout(handle, layout, &kept);
    std::lock_guard<std::mutex> hold(handle.layout_lock);
    if (o.error == ERROR_SUCCESS && handle.layout_drops == *drops)
        handle.layout_sectors = std::move(kept);
    return o;
}

DWORD GetLayout(const DiskHandle &handle, LPVOID out, DWORD out_size, DWORD *returned) {
    layout::Layout parsed;
    uint64_t drops = 0;
    if (const layout::Outcome o =
            NoteLayoutOutcome(handle, LayoutRequest::Read, TakeLayout(handle, &parsed, &drops));
        o.error != ERROR_SUCCESS)
        return o.error;
    const uint64_t needed = kLayoutHeadSize + uint64_t{kEntrySize} * parsed.entries.size();
    if (out == nullptr || out_size < needed) {
        std::lock_guard<std::mutex> hold(handle.layout_lock);
        // Not kept when a write went through the handle meanwhile.
        if (handle.layout_drops == drops)
            handle.retry_layout = std::move(parsed);
        return ERROR_INSUFFICIENT_BUFFER;
    }

    const DWORD count = static_cast<DWORD>(parsed.entries.size());
    auto *bytes = static_cast<uint8_t *>(out);
    std::memcpy(bytes + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionCount), &count, sizeof count);
    std::memcpy(bytes + offsetof(DRIVE_LAYOUT_INFORMATION, Signature), &parsed.signature,
                sizeof parsed.signature);
    std::memcpy(bytes + kLayoutHeadSize, parsed.entries.data(), kEntrySize * parsed.entries.size());
    *returned = static_cast<DWORD>(needed);
    return ERROR_SUCCESS;
}

DWORD SetLayout(const DiskHandle &handle, LPCVOID in, DWORD in_size) {
    if ((handle.access & GENERIC_WRITE) == 0)
        return ERROR_ACCESS_DENIED;
    if (in == nullptr || in_size < kLayoutHeadSize)
        return ERROR_INVALID_PARAMETER;
    const auto *bytes = static_cast<const uint8_t *>(in);
    DWORD count = 0;
    std::memcpy(&count, bytes + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionCount), sizeof count);
    if ((in_size - kLayoutHeadSize) / kEntrySize < count)
        return ERROR_INVALID_PARAMETER;
    // Copied out, as the caller's buffer need not be aligned for the entries.
    layout::Layout given;
    std::memcpy(&given.signature, bytes + offsetof(DRIVE_LAYOUT_INFORMATION, Signature),
                sizeof given.signature);
    given.entries.resize(count);
    if (count != 0)
        std::memcpy(given.entries.data(), bytes + kLayoutHeadSize, size_t{kEntrySize} * count);

    if (handle.read_only) {
        NoteDiskRefusal(handle, ERROR_WRITE_PROTECT, ReadOnlyRefusal(handle));
        return ERROR_WRITE_PROTECT;
    }
    db::Connection c;
    if (const DWORD error = c.Open(handle.root); error != ERROR_SUCCESS)
        return error;
    handle.DropKeptLayout();
    HandleSectors sectors(handle);
    const layout::Chs geometry{handle.disk.tracks_per_cylinder, handle.disk.sectors_per_track};
    const layout::Outcome written = NoteLayoutOutcome(handle, LayoutRequest::Rewrite,
                                                      layout::Write(sectors, geometry, given));
    // Also after a failed write: what did reach the disk must not stay in a cache.
    const DWORD synced = sectors.written() ? SyncBacking(handle) : ERROR_SUCCESS;
    if (sectors.written())
        handle.DropKeptLayout();
    if (written.error == ERROR_WRITE_PROTECT) // made read-only since the open
        NoteDiskRefusal(handle, written.error, ReadOnlyRefusal(handle));
    if (written.error != ERROR_SUCCESS)
        return written.error;
    if (synced != ERROR_SUCCESS)
        return synced;
    KeepKernelInStep(handle);
    // The system numbers the partitions afresh after a rewrite.
    return db::DropOverrides(c, handle.disk.number);
}

} // namespace

layout::Outcome ParseDiskLayout(const DiskHandle &handle, layout::Layout *layout,
                                LayoutSectors *kept) {
    HandleSectors sectors(handle, kept);
    return layout::Parse(sectors, layout);
}

void DiskHandle::DropKeptLayout() const {
    std::lock_guard<std::mutex> hold(layout_lock);
    retry_layout.reset();
    layout_sectors.Clear();
    layout_drops += 1;
}

layout::Outcome ReadNodeLayout(const DiskHandle &handle, layout::Layout *layout,
                               LayoutSectors *kept) {
    if (const layout::Outcome o = ParseDiskLayout(handle, layout, kept); o.error != ERROR_SUCCESS)
        return o;
    db::Connection c;
    std::vector<db::Override> overrides;
    if (const DWORD error = c.Open(handle.root); error != ERROR_SUCCESS)
        return layout::Outcome{error, "the node's database cannot be opened"};
    if (const DWORD error = db::ListOverrides(c, handle.disk.number, &overrides);
        error != ERROR_SUCCESS)
        return layout::Outcome{error, "the node's partition numbers cannot be read"};
    for (const db::Override &o : overrides)
        if (o.entry < layout->entries.size())
            layout->entries[o.entry].PartitionNumber = o.number;
    return layout::Outcome{};
}

} // namespace tobjplat

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    if (!tobjplat::fault::Enter(tobjplat::fault::Fn::DeviceIoControl))
        return FALSE;
    const std::shared_ptr<tobjplat::DiskHandle> handle = tobjplat::FindDiskHandle(hDevice);
    DWORD returned = 0;
    DWORD error = ERROR_SUCCESS;
    if (!handle)
        error = ERROR_INVALID_HANDLE;
    else if (lpOverlapped)
        error = ERROR_INVALID_PARAMETER;
    else if (dwIoControlCode == IOCTL_DISK_GET_DRIVE_GEOMETRY)
        error = tobjplat::GetGeometry(*handle, lpOutBuffer, nOutBufferSize, &returned);
    else if (dwIoControlCode == IOCTL_DISK_GET_DRIVE_LAYOUT)
        error = tobjplat::GetLayout(*handle, lpOutBuffer, nOutBufferSize, &returned);
    else if (dwIoControlCode == IOCTL_DISK_SET_DRIVE_LAYOUT)
        error = tobjplat::SetLayout(*handle, lpInBuffer, nInBufferSize);
    else
        error = ERROR_INVALID_FUNCTION;
    if (error != ERROR_SUCCESS)
        return tobjplat::Fail(error, FALSE);
    if (lpBytesReturned)
        *lpBytesReturned = returned;
    return TRUE;
}

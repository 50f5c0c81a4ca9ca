// tobj read, tobj write: the bytes of a DOS device name of the node (a link, a
// drive letter, PhysicalDrive<n>) through its own handle, "\\.\NAME", so that a
// script can use a link as a device file. Any offset and length are served:
// the handle moves whole sectors, and the edges of a write keep what they held.
#include <windows.h>
#include <winioctl.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tobj/disk_size.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

// Bytes moved by one ReadFile or WriteFile (a multiple of every sector size).
constexpr uint64_t kChunk = 1u << 20;

// An open device with its sector size and its size in bytes. The constructor reports a failure
// itself and leaves ok() false, so callers test ok() before using the rest. The object owns the
// handle, hence no copies: a second owner would close it again.
class Device {
public:
    Device(const std::string &name, DWORD access) : name_(name) {
        const std::string path = "\\\\.\\" + name;
        handle_ = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
            Complain("cannot open " + path + ": no such DOS device name, or it names no disk "
                     "or partition of this node");
            return;
        }
        if (handle_ == INVALID_HANDLE_VALUE) {
            Fail("cannot open " + path);
            return;
        }
        DISK_GEOMETRY geometry{};
        DWORD returned = 0;
        if (!DeviceIoControl(handle_, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                             sizeof geometry, &returned, nullptr)) {
            Fail("cannot read the geometry of " + name);
            return;
        }
        sector_ = geometry.BytesPerSector;
        LONG high = 0;
        // INVALID_SET_FILE_POINTER is also a possible low half of a real position, so only the
        // last error tells failure from success, and it must be cleared first.
        SetLastError(ERROR_SUCCESS);
        const DWORD low = SetFilePointer(handle_, 0, &high, FILE_END);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
            Fail("cannot find the end of " + name);
            return;
        }
        // The high half goes through uint32_t so that it widens without sign extension; high 1 and
        // low 0 give 4 GiB.
        size_ = static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | low;
        ok_ = true;
    }
    ~Device() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    bool ok() const { return ok_; }
    uint64_t size() const { return size_; }
    uint64_t sector() const { return sector_; }

    // Moves whole sectors at `offset` (a sector multiple); *moved is what moved.
    bool Read(uint64_t offset, uint8_t *buffer, uint64_t bytes, uint64_t *moved) {
        return Move(false, offset, buffer, bytes, moved);
    }
    bool Write(uint64_t offset, uint8_t *buffer, uint64_t bytes, uint64_t *moved) {
        return Move(true, offset, buffer, bytes, moved);
    }

private:
    // Reads the last error itself, so it has to come before any other system call that could
    // replace it.
    void Fail(const std::string &what) {
        Complain(what + " (error " + std::to_string(GetLastError()) + ")");
    }

    // Seeks once and then lets the handle's own position advance from step to step. Reaching the
    // end of the device is not a failure here: the result is still true, and callers must compare
    // *moved with what they asked for.
    bool Move(bool write, uint64_t offset, uint8_t *buffer, uint64_t bytes, uint64_t *moved) {
        *moved = 0;
        LONG high = static_cast<LONG>(offset >> 32);
        SetLastError(ERROR_SUCCESS);
        // The offset travels as two 32-bit halves: 5 GiB, 0x140000000, is high 1 and low
        // 0x40000000.
        const DWORD low =
            SetFilePointer(handle_, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
            Fail("cannot move to byte " + std::to_string(offset) + " of " + name_);
            return false;
        }
        while (*moved < bytes) {
            const DWORD step = static_cast<DWORD>(std::min(kChunk, bytes - *moved));
            DWORD done = 0;
            const BOOL ok = write ? WriteFile(handle_, buffer + *moved, step, &done, nullptr)
                                  : ReadFile(handle_, buffer + *moved, step, &done, nullptr);
            if (!ok) {
                Fail(std::string(write ? "cannot write" : "cannot read") + " at byte " +
                     std::to_string(offset + *moved) + " of " + name_);
                return false;
            }
            *moved += done;
            if (done < step)
                break; // the end of the device
        }
        return true;
    }

    std::string name_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint64_t sector_ = 512;
    uint64_t size_ = 0;
    bool ok_ = false;
};


bool WriteOut(const uint8_t *data, size_t bytes) {
    // A pipe may take fewer bytes than offered, so the loop goes on from what was accepted.
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(STDOUT_FILENO, data + done, bytes - done);
        if (n <= 0) {
            Complain("cannot write to standard output");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

struct ReadOptions {
    std::string name;
    uint64_t offset = 0;
    uint64_t length = 0;
    // Tells "--length 0", which reads nothing, from no --length, which reads up to the end.
    bool has_length = false;
};

int Read(const ReadOptions &o) {
    Device device(o.name, GENERIC_READ);
    if (!device.ok())
        return kExitFailed;
    // An offset at or past the end gives 0 here; a plain subtraction would wrap to a huge count.
    const uint64_t available = o.offset < device.size() ? device.size() - o.offset : 0;
    const uint64_t wanted = o.has_length ? o.length : available;
    const uint64_t bytes = std::min(wanted, available);
    // Sector by sector from the sector that holds the first byte.
    uint64_t at = o.offset;
    uint64_t left = bytes;
    std::vector<uint8_t> buffer;
    while (left > 0) {
        // With 512-byte sectors, offset 1000 and length 100: first is 512, skip 488, span 588 and
        // whole 1024, of which the 100 bytes after skip are written out.
        const uint64_t first = at - at % device.sector();
        const uint64_t skip = at - first;
        // The skipped bytes count towards the chunk, so a full first round ends on a sector edge
        // and later rounds skip nothing.
        const uint64_t span = std::min<uint64_t>(kChunk, skip + left);
        const uint64_t whole = (span + device.sector() - 1) / device.sector() * device.sector();
        buffer.resize(whole);
        uint64_t moved = 0;
        if (!device.Read(first, buffer.data(), whole, &moved))
            return kExitFailed;
        // Drops the bytes before the offset and those past the request; a transfer that ended
        // inside the skipped part leaves 0.
        const uint64_t usable = std::min(moved > skip ? moved - skip : 0, left);
        if (!WriteOut(buffer.data() + skip, usable))
            return kExitFailed;
        at += usable;
        left -= usable;
        // No progress means the device gave less than its size promised; going on would repeat the
        // same read forever.
        if (usable == 0)
            break;
    }
    // Compared with what was wanted, not with the clipped count, so a --length past the end fails
    // after the available bytes have been written out.
    if (bytes - left < wanted) {
        Complain("short read: " + std::to_string(bytes - left) + " of " + std::to_string(wanted) +
                 " bytes, " + o.name + " ends at byte " + std::to_string(device.size()));
        return kExitFailed;
    }
    return kExitOk;
}

struct WriteOptions {
    std::string name;
    uint64_t offset = 0;
};

// Up to `bytes` bytes of standard input (fewer only at its end). False when
// it cannot be read.
bool ReadInput(std::vector<uint8_t> *chunk, uint64_t bytes) {
    chunk->resize(bytes);
    size_t filled = 0;
    while (filled < bytes) {
        const ssize_t n = ::read(STDIN_FILENO, chunk->data() + filled, bytes - filled);
        // A signal arrived before any data did, so the read is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Complain("cannot read standard input");
            return false;
        }
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
    }
    // Shrunk to what arrived: an empty chunk is how Write recognizes the end of the input.
    chunk->resize(filled);
    return true;
}

// Writes `bytes` bytes at byte `at` (inside the device) through whole sectors;
// a partial sector at either edge keeps what it held.
bool WriteAt(Device &device, const std::string &name, uint64_t at, const uint8_t *data,
             uint64_t bytes) {
    // With 512-byte sectors, 100 bytes at 1000 touch bytes 512 to 1536: lead is 488, and since
    // 1100 is no multiple of 512 the last sector, at 1024, is read as well.
    const uint64_t s = device.sector();
    const uint64_t first = at - at % s;
    const uint64_t end = (at + bytes + s - 1) / s * s;
    const uint64_t lead = at - first;
    std::vector<uint8_t> sectors(end - first);
    uint64_t moved = 0;
    // Both edge reads must come before the copy, or they would overwrite the new data. If both
    // edges lie in one sector, it is read twice into the same place.
    if (lead != 0 && !device.Read(first, sectors.data(), s, &moved))
        return false;
    if ((at + bytes) % s != 0 && !device.Read(end - s, sectors.data() + sectors.size() - s, s, &moved))
        return false;
    std::copy(data, data + bytes, sectors.begin() + static_cast<ptrdiff_t>(lead));
    if (!device.Write(first, sectors.data(), sectors.size(), &moved))
        return false;
    // Move reports success even when the device ends early, so the count has to be checked here.
    if (moved != sectors.size()) {
        Complain("short write at byte " + std::to_string(first + moved) + " of " + name);
        return false;
    }
    return true;
}

// Streams standard input into the device chunk by chunk, so that an input of
// any size (or one without end) needs no more memory than a chunk.
int Write(const WriteOptions &o) {
    // Read access is needed too, because WriteAt fetches the partial sectors at the edges.
    Device device(o.name, GENERIC_READ | GENERIC_WRITE);
    if (!device.ok())
        return kExitFailed;
    std::vector<uint8_t> chunk;
    uint64_t at = o.offset;
    while (true) {
        if (!ReadInput(&chunk, kChunk))
            return kExitFailed;
        if (chunk.empty())
            break;
        const uint64_t room = at < device.size() ? device.size() - at : 0;
        const uint64_t bytes = std::min<uint64_t>(chunk.size(), room);
        // After an unaligned offset, neighbouring chunks share a sector: the next call reads back
        // what this one wrote there, so the chunks must go out in order.
        if (bytes > 0 && !WriteAt(device, o.name, at, chunk.data(), bytes))
            return kExitFailed;
        at += bytes;
        // Input remains that has no room. This also catches an offset past the end, where nothing
        // is written; empty input leaves the loop earlier and succeeds with 0 bytes.
        if (bytes < chunk.size()) {
            Complain("short write: " + std::to_string(at - std::min(at, o.offset)) +
                     " bytes written, " + o.name + " ends at byte " +
                     std::to_string(device.size()) + "; the rest of the input is not written");
            return kExitFailed;
        }
    }
    std::printf("wrote %llu bytes to %s at byte %llu\n",
                static_cast<unsigned long long>(at - o.offset), o.name.c_str(),
                static_cast<unsigned long long>(o.offset));
    return kExitOk;
}

} // namespace

void AddRead(CLI::App &read_cmd, Command *chosen) {
    // The options are bound by reference and filled during parsing, after this function has
    // returned; the callback's and the command's shared pointers keep them alive until the command
    // has run.
    auto read = std::make_shared<ReadOptions>();
    read_cmd.add_option("name", read->name, "DOS device name, opened as \\\\.\\NAME")->required();
    read_cmd.add_option("--offset", read->offset, "First byte, or with K, M, G (default 0)")
        ->transform(SizeCheck(UINT64_MAX, "an offset"));
    CLI::Option *length =
        read_cmd.add_option("--length", read->length, "Bytes to read, or with K, M, G (default: up to the end)")
            ->transform(SizeCheck(UINT64_MAX, "a length"));
    read_cmd.callback([chosen, read, length] {
        // The count is known only once parsing is done, so it is taken in the callback. The
        // callback merely stores the command; the device is opened when that command is run.
        read->has_length = length->count() > 0;
        *chosen = Command{[read] { return Read(*read); }};
    });
}

void AddWrite(CLI::App &write_cmd, Command *chosen) {
    auto write = std::make_shared<WriteOptions>();
    write_cmd.add_option("name", write->name, "DOS device name, opened as \\\\.\\NAME")->required();
    write_cmd.add_option("--offset", write->offset, "Byte to start at, or with K, M, G (default 0)")
        ->transform(SizeCheck(UINT64_MAX, "an offset"));
    // As in AddRead, parsing only records the command, and the captured pointer keeps its options
    // alive.
    write_cmd.callback([chosen, write] { *chosen = Command{[write] { return Write(*write); }}; });
}

} // namespace tobj

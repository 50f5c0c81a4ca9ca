// tobj read, tobj write: the bytes of a DOS device name of the node (a link, a
// drive letter, PhysicalDrive<n>) through its own handle, "\\.\NAME", so that a
// script can use a link as a device file. Any offset and length are served:
// the handle moves whole sectors, and the edges of a write keep what they held.
#include <windows.h>
#include <winioctl.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tobj.h"

namespace tobj {
namespace {

// Bytes moved by one ReadFile or WriteFile (a multiple of every sector size).
constexpr uint64_t kChunk = 1u << 20;

// Owns one open handle, hence no copies. A constructor that fails has already complained and
// leaves ok() false, so callers test ok() before they use anything else and add no message of
// their own.
class Device {
public:
    Device(const std::string &name, DWORD access) : name_(name) {
        const std::string path = "\\\\.\\" + name;
        handle_ = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        // A missing name gets a message of its own, since the bare error number would not tell the
        // user that the name may exist yet lead to no disk.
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
        // INVALID_SET_FILE_POINTER is also a valid low half, for example at an end of 0x1FFFFFFFF.
        // Clearing the last error first lets the test below tell that size from a failure.
        SetLastError(ERROR_SUCCESS);
        const DWORD low = SetFilePointer(handle_, 0, &high, FILE_END);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
            Fail("cannot find the end of " + name);
            return;
        }
        // The high half goes through uint32_t so that its top bit is not spread as a sign. High 1
        // and low 512 give 4294967808.
        size_ = static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | low;
        ok_ = true;
    }
    // The handle is tested rather than ok_, because it can be open although a later step of the
    // constructor failed.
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
    void Fail(const std::string &what) {
        Complain(what + " (error " + std::to_string(GetLastError()) + ")");
    }

    // The position is set once and each transfer then moves it on. True with *moved below bytes
    // means the device ended early, which callers must check; false means an error that is already
    // reported, with *moved counting the steps before it.
    bool Move(bool write, uint64_t offset, uint8_t *buffer, uint64_t bytes, uint64_t *moved) {
        *moved = 0;
        LONG high = static_cast<LONG>(offset >> 32);
        SetLastError(ERROR_SUCCESS);
        const DWORD low =
            SetFilePointer(handle_, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
            Fail("cannot move to byte " + std::to_string(offset) + " of " + name_);
            return false;
        }
        while (*moved < bytes) {
            // The cap at kChunk also keeps the count within a DWORD, however large the request.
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

void ComplainShort(const char *what, uint64_t done, uint64_t asked, const std::string &name,
                   uint64_t end) {
    Complain(std::string("short ") + what + ": " + std::to_string(done) + " of " +
             std::to_string(asked) + " bytes, " + name + " ends at byte " + std::to_string(end));
}

bool WriteOut(const uint8_t *data, size_t bytes) {
    // A pipe may take only part of the bytes, so the loop goes on from where the last write
    // stopped.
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
    // Sets an explicit length of 0, which reads nothing, apart from no length, which reads up to
    // the end.
    bool has_length = false;
};

int Read(const ReadOptions &o) {
    Device device(o.name, GENERIC_READ);
    if (!device.ok())
        return kExitFailed;
    // An offset at or past the end leaves 0 available; the test comes first because the unsigned
    // subtraction would wrap.
    const uint64_t available = o.offset < device.size() ? device.size() - o.offset : 0;
    const uint64_t wanted = o.has_length ? o.length : available;
    const uint64_t bytes = std::min(wanted, available);
    // Sector by sector from the sector that holds the first byte.
    uint64_t at = o.offset;
    uint64_t left = bytes;
    std::vector<uint8_t> buffer;
    while (left > 0) {
        const uint64_t first = at - at % device.sector();
        const uint64_t skip = at - first;
        const uint64_t span = std::min<uint64_t>(kChunk, skip + left);
        // With 512-byte sectors, 100 bytes at 700 give first 512, skip 188 and span 288, rounded
        // up to a whole sector of 512. Later rounds start on a sector edge, so their skip is 0.
        const uint64_t whole = (span + device.sector() - 1) / device.sector() * device.sector();
        buffer.resize(whole);
        uint64_t moved = 0;
        if (!device.Read(first, buffer.data(), whole, &moved))
            return kExitFailed;
        // The skipped lead is taken off what was moved, and the padding after the last wanted byte
        // is cut by left. A transfer that ends inside the lead yields 0.
        const uint64_t usable = std::min(moved > skip ? moved - skip : 0, left);
        if (!WriteOut(buffer.data() + skip, usable))
            return kExitFailed;
        at += usable;
        left -= usable;
        // No progress means that the device ended before its reported size; without this the loop
        // would ask for the same sector again without end.
        if (usable == 0)
            break;
    }
    // The comparison is with wanted, not with bytes, so a length that reaches past the end fails,
    // though the bytes that exist have already gone to standard output.
    if (bytes - left < wanted) {
        ComplainShort("read", bytes - left, wanted, o.name, device.size());
        return kExitFailed;
    }
    return kExitOk;
}

struct WriteOptions {
    std::string name;
    uint64_t offset = 0;
};

std::vector<uint8_t> ReadStandardInput() {
    std::vector<uint8_t> data;
    uint8_t block[65536];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
        if (n <= 0)
            break;
        data.insert(data.end(), block, block + n);
    }
    return data;
}

// All of the input is read before the device is opened, since its size decides which sectors are
// touched. The handle needs read access too, for the sectors at the edges.
int Write(const WriteOptions &o) {
    const std::vector<uint8_t> data = ReadStandardInput();
    Device device(o.name, GENERIC_READ | GENERIC_WRITE);
    if (!device.ok())
        return kExitFailed;
    const uint64_t room = o.offset < device.size() ? device.size() - o.offset : 0;
    const uint64_t bytes = std::min<uint64_t>(data.size(), room);
    if (bytes > 0) {
        // The whole sectors the bytes fall in; a partial edge keeps what it held.
        const uint64_t s = device.sector();
        const uint64_t first = o.offset - o.offset % s;
        // With 512-byte sectors, 1000 bytes at 700 end at 1700: first is 512, end is 2048, lead is
        // 188 and the buffer holds 1536 bytes, three sectors.
        const uint64_t end = (o.offset + bytes + s - 1) / s * s;
        const uint64_t lead = o.offset - first;
        std::vector<uint8_t> sectors(end - first);
        uint64_t moved = 0;
        // The edge sectors must be read before the new bytes are copied in, or the old contents
        // would cover them. A sector that starts on the edge needs no reading.
        if (lead != 0 && !device.Read(first, sectors.data(), s, &moved))
            return kExitFailed;
        // In the example above 1700 is no multiple of 512, so the sector at 1536 is read into the
        // last 512 bytes. When both edges fall in one sector it is read twice, which changes
        // nothing.
        if ((o.offset + bytes) % s != 0 &&
            !device.Read(end - s, sectors.data() + sectors.size() - s, s, &moved))
            return kExitFailed;
        std::copy(data.begin(), data.begin() + static_cast<ptrdiff_t>(bytes),
                  sectors.begin() + static_cast<ptrdiff_t>(lead));
        if (!device.Write(first, sectors.data(), sectors.size(), &moved))
            return kExitFailed;
        if (moved != sectors.size()) {
            // moved counts from the sector edge, so the lead is taken off, and the cap keeps the
            // padding of the last sector out of the figure.
            ComplainShort("write", std::min(moved > lead ? moved - lead : 0, bytes), data.size(),
                          o.name, device.size());
            return kExitFailed;
        }
    }
    // Input longer than the room is not refused beforehand: the part that fits is on the device by
    // now, and the command still fails to say that the rest is not.
    if (bytes < data.size()) {
        ComplainShort("write", bytes, data.size(), o.name, device.size());
        return kExitFailed;
    }
    std::printf("wrote %llu bytes to %s at byte %llu\n", static_cast<unsigned long long>(bytes),
                o.name.c_str(), static_cast<unsigned long long>(o.offset));
    return kExitOk;
}

} // namespace

void AddDeviceCommands(CLI::App &app, Command *chosen) {
    auto read = std::make_shared<ReadOptions>();
    CLI::App *read_cmd =
        app.add_subcommand("read", "Copy bytes of a DOS device (a link, a drive letter) to standard output");
    read_cmd->add_option("name", read->name, "DOS device name, opened as \\\\.\\NAME")->required();
    read_cmd->add_option("--offset", read->offset, "First byte (default 0)");
    CLI::Option *length =
        read_cmd->add_option("--length", read->length, "Bytes to read (default: up to the end)");
    read_cmd->callback([chosen, read, length] {
        // Counted in the callback, since only after parsing is it known whether the option was
        // given.
        read->has_length = length->count() > 0;
        *chosen = Command{[read] { return Read(*read); }};
    });

    auto write = std::make_shared<WriteOptions>();
    CLI::App *write_cmd =
        app.add_subcommand("write", "Copy standard input into a DOS device (a link, a drive letter)");
    write_cmd->add_option("name", write->name, "DOS device name, opened as \\\\.\\NAME")->required();
    write_cmd->add_option("--offset", write->offset, "Byte to start at (default 0)");
    write_cmd->callback([chosen, write] { *chosen = Command{[write] { return Write(*write); }}; });
}

} // namespace tobj

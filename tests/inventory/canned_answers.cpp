// The test program's own DeviceIoControl, QueryDosDeviceA and GetLocalTime: as
// the executable defines them, the library's calls reach them first; they hand
// everything but a canned answer on to the platform layer's definitions (the
// next ones).
#include "canned_answers.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace invtest {
namespace {

// State shared by the guard classes and the system calls defined below. A null pointer means the
// call is passed on. The pointers are null before any constructor runs, so even calls made during
// start-up are passed on. Nothing here is locked.
std::vector<uint8_t> *g_layout = nullptr;
unsigned g_answered = 0;
// ERROR_SUCCESS doubles as "no refusal", so a RefusedLayoutSet made with that value refuses
// nothing.
DWORD g_setRefusal = ERROR_SUCCESS;
unsigned g_setsRefused = 0;
std::string *g_deviceList = nullptr;
unsigned g_listings = 0;
std::vector<SYSTEMTIME> *g_clock = nullptr;
unsigned g_readings = 0;

template <typename Function> Function Next(const char *name) {
    // RTLD_NEXT searches the objects loaded after this one, which skips the definitions below. A
    // plain call by name would come straight back here and recurse without end.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

CannedLayout::CannedLayout(DWORD count, DWORD signature) {
    // The structure already declares an entry array, so the size is taken as the header up to that
    // array plus `count` entries; a count of 0 leaves the header alone. The vector zeroes its
    // bytes, which makes the entries empty.
    auto *bytes = new std::vector<uint8_t>(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) +
                                           sizeof(PARTITION_INFORMATION) * count);
    // The count and the signature are the first two DWORDs of the layout, in this order.
    std::memcpy(bytes->data(), &count, sizeof count);
    std::memcpy(bytes->data() + sizeof count, &signature, sizeof signature);
    g_layout = bytes;
    g_answered = 0;
}

CannedLayout::CannedLayout(std::vector<uint8_t> bytes) {
    // The bytes are kept as given; their count field is not compared with their length.
    g_layout = new std::vector<uint8_t>(std::move(bytes));
    g_answered = 0;
}

CannedLayout::~CannedLayout() {
    delete g_layout;
    // Back to null, so that DeviceIoControl passes layout requests on again instead of reading
    // freed memory.
    g_layout = nullptr;
}

// Includes requests that failed because the buffer was too small.
unsigned CannedLayout::answered() const { return g_answered; }

RefusedLayoutSet::RefusedLayoutSet(DWORD error) {
    g_setRefusal = error;
    g_setsRefused = 0;
}

RefusedLayoutSet::~RefusedLayoutSet() { g_setRefusal = ERROR_SUCCESS; }

unsigned RefusedLayoutSet::refused() const { return g_setsRefused; }

CannedDeviceList::CannedDeviceList(std::string list) {
    // The string's own length sets the size of the answer, so the NULs between names are kept. The
    // caller must build the string with an explicit length.
    g_deviceList = new std::string(std::move(list));
    g_listings = 0;
}

CannedDeviceList::~CannedDeviceList() {
    delete g_deviceList;
    g_deviceList = nullptr;
}

unsigned CannedDeviceList::answered() const { return g_listings; }

CannedClock::CannedClock(std::vector<SYSTEMTIME> readings) {
    g_clock = new std::vector<SYSTEMTIME>(std::move(readings));
    g_readings = 0;
}

CannedClock::~CannedClock() {
    delete g_clock;
    g_clock = nullptr;
}

unsigned CannedClock::answered() const { return g_readings; }

std::vector<uint8_t> ReadLayoutBytes(HANDLE disk) {
    std::vector<uint8_t> bytes(1 << 16);
    DWORD returned = 0;
    // This reaches the definition below, so while a CannedLayout lives it gives the canned bytes.
    // Read the disk's real layout before making one.
    if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, bytes.data(),
                         static_cast<DWORD>(bytes.size()), &returned, nullptr))
        returned = 0;
    // Cuts the buffer to what was returned, so the result can be handed to a CannedLayout as it
    // is.
    bytes.resize(returned);
    return bytes;
}

} // namespace invtest

extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped) {
    using Next = BOOL (*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    // Looked up on the first call and kept. The qualifier is needed because the local alias Next
    // hides the template.
    static const Next next = invtest::Next<Next>("DeviceIoControl");
    // Stands before the layout check, so a refusal works with or without a canned layout.
    if (invtest::g_setRefusal != ERROR_SUCCESS && dwIoControlCode == IOCTL_DISK_SET_DRIVE_LAYOUT) {
        ++invtest::g_setsRefused;
        SetLastError(invtest::g_setRefusal);
        return FALSE;
    }
    const std::vector<uint8_t> *layout = invtest::g_layout;
    if (layout == nullptr || dwIoControlCode != IOCTL_DISK_GET_DRIVE_LAYOUT)
        return next(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                    nOutBufferSize, lpBytesReturned, lpOverlapped);
    ++invtest::g_answered;
    if (layout->size() > nOutBufferSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpOutBuffer, layout->data(), layout->size());
    *lpBytesReturned = static_cast<DWORD>(layout->size());
    return TRUE;
}

extern "C" DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
    using Next = DWORD (*)(LPCSTR, LPSTR, DWORD);
    static const Next next = invtest::Next<Next>("QueryDosDeviceA");
    const std::string *list = invtest::g_deviceList;
    // A null device name asks for the full listing; a query for one name is passed on even while a
    // list is canned.
    if (list == nullptr || lpDeviceName != nullptr)
        return next(lpDeviceName, lpTargetPath, ucchMax);
    ++invtest::g_listings;
    // A list of exactly ucchMax characters still fits: 4096 into 4096 is copied, 4097 fails. No
    // closing NUL is added.
    if (list->size() > ucchMax) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpTargetPath, list->data(), list->size());
    return static_cast<DWORD>(list->size());
}

extern "C" void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    using Next = void (*)(LPSYSTEMTIME);
    static const Next next = invtest::Next<Next>("GetLocalTime");
    const std::vector<SYSTEMTIME> *clock = invtest::g_clock;
    // An empty set of readings is passed on too, which keeps size() - 1 below from wrapping
    // around.
    if (clock == nullptr || clock->empty()) {
        next(lpSystemTime);
        return;
    }
    // With two readings, successive calls use index 0, 1, 1 and so on, while the counter keeps
    // rising.
    const size_t reading = std::min<size_t>(invtest::g_readings, clock->size() - 1);
    ++invtest::g_readings;
    *lpSystemTime = (*clock)[reading];
}

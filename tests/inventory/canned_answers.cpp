// The test program's own DeviceIoControl and QueryDosDeviceA: as the executable
// defines them, the library's calls reach them first; they hand everything but a
// canned answer on to the platform layer's definitions (the next ones).
#include "canned_answers.h"

#include <dlfcn.h>

#include <cstring>

namespace invtest {
namespace {

std::vector<uint8_t> *g_layout = nullptr;
unsigned g_answered = 0;
std::string *g_deviceList = nullptr;

template <typename Function> Function Next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

CannedLayout::CannedLayout(DWORD count, DWORD signature) {
    auto *bytes = new std::vector<uint8_t>(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) +
                                           sizeof(PARTITION_INFORMATION) * count);
    std::memcpy(bytes->data(), &count, sizeof count);
    std::memcpy(bytes->data() + sizeof count, &signature, sizeof signature);
    g_layout = bytes;
    g_answered = 0;
}

CannedLayout::~CannedLayout() {
    delete g_layout;
    g_layout = nullptr;
}

unsigned CannedLayout::answered() const { return g_answered; }

CannedDeviceList::CannedDeviceList(std::string list) { g_deviceList = new std::string(std::move(list)); }

CannedDeviceList::~CannedDeviceList() {
    delete g_deviceList;
    g_deviceList = nullptr;
}

} // namespace invtest

extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped) {
    using Next = BOOL (*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    static const Next next = invtest::Next<Next>("DeviceIoControl");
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
    if (list == nullptr || lpDeviceName != nullptr)
        return next(lpDeviceName, lpTargetPath, ucchMax);
    if (list->size() > ucchMax) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpTargetPath, list->data(), list->size());
    return static_cast<DWORD>(list->size());
}

// The test program's own DeviceIoControl: as the executable defines it, the
// library's calls reach it first; it hands everything but a canned layout
// request on to the platform layer's DeviceIoControl (the next definition).
#include "canned_layout.h"

#include <dlfcn.h>

#include <cstring>

namespace invtest {
namespace {

// Set by a living CannedLayout and read by DeviceIoControl below; null means that layout requests
// are passed on.
std::vector<uint8_t> *g_layout = nullptr;
unsigned g_answered = 0;

} // namespace

CannedLayout::CannedLayout(DWORD count, DWORD signature) {
    // Header up to the entry array plus `count` entries, all zeroed by the vector. Any count
    // works, such as 5, which is no multiple of four.
    auto *bytes = new std::vector<uint8_t>(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) +
                                           sizeof(PARTITION_INFORMATION) * count);
    std::memcpy(bytes->data(), &count, sizeof count);
    std::memcpy(bytes->data() + sizeof count, &signature, sizeof signature);
    g_layout = bytes;
    g_answered = 0;
}

CannedLayout::~CannedLayout() {
    delete g_layout;
    // Without this, the next layout request would read freed memory.
    g_layout = nullptr;
}

unsigned CannedLayout::answered() const { return g_answered; }

} // namespace invtest

extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped) {
    using Next = BOOL (*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    // Finds the definition after this one in load order, once; calling DeviceIoControl by name
    // would recurse.
    static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "DeviceIoControl"));
    const std::vector<uint8_t> *layout = invtest::g_layout;
    if (layout == nullptr || dwIoControlCode != IOCTL_DISK_GET_DRIVE_LAYOUT)
        return next(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                    nOutBufferSize, lpBytesReturned, lpOverlapped);
    // Counted before the size check, so answered() includes requests whose buffer was too small.
    ++invtest::g_answered;
    // The answer is given whole or not at all: on failure neither the buffer nor the returned size
    // is written.
    if (layout->size() > nOutBufferSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpOutBuffer, layout->data(), layout->size());
    *lpBytesReturned = static_cast<DWORD>(layout->size());
    return TRUE;
}

// Windows Sockets start-up, its errors, and IPv4 address text.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/errors.h"
#include "base/fault_gate.h"
#include "sockets/winsock_internal.h"
#include "tobjplat/win32/winsock.h"

namespace tobjplat::winsock {
namespace {

using fault::Fn;

constexpr WORD kHighestVersion = MAKEWORD(2, 2);

struct StartCount {
    std::mutex lock;
    unsigned count = 0;
};

StartCount &Count() {
    static StartCount *count = new StartCount; // never destroyed: calls at exit still find it
    return *count;
}

// One part of an address in C's notation: decimal, octal (0...) or hex (0x...).
// Gives the position after it, or null when there is no number or it passes `max`.
const char *ParsePart(const char *at, uint64_t max, uint64_t *value) {
    unsigned base = 10;
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        base = 16;
        at += 2;
    } else if (at[0] == '0') {
        base = 8;
    }
    const char *start = at;
    uint64_t number = 0;
    for (;; ++at) {
        unsigned digit;
        if (*at >= '0' && *at <= '9')
            digit = static_cast<unsigned>(*at - '0');
        else if (base == 16 && *at >= 'a' && *at <= 'f')
            digit = static_cast<unsigned>(*at - 'a' + 10);
        else if (base == 16 && *at >= 'A' && *at <= 'F')
            digit = static_cast<unsigned>(*at - 'A' + 10);
        else
            break;
        if (digit >= base)
            return nullptr;
        number = number * base + digit;
        if (number > max)
            return nullptr;
    }
    if (at == start)
        return nullptr;
    *value = number;
    return at;
}

void SetText(char *field, size_t size, const char *text) { std::snprintf(field, size, "%s", text); }

} // namespace

bool Started() {
    StartCount &c = Count();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.count > 0;
}

bool ParseAddress(const char *text, DWORD *address) {
    if (text == nullptr || *text == '\0')
        return false;
    uint64_t parts[4];
    int count = 0;
    const char *at = text;
    for (;;) {
        // The last part fills the bytes that the parts before it leave.
        if (!(at = ParsePart(at, 0xFFFFFFFFu, &parts[count])))
            return false;
        ++count;
        if (*at != '.' || count == 4)
            break;
        ++at;
    }
    if (*at != '\0')
        return false;
    uint64_t value = 0;
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF)
            return false;
        value |= parts[i] << (24 - 8 * i);
    }
    const uint64_t last_max = 0xFFFFFFFFu >> (8 * (count - 1));
    if (parts[count - 1] > last_max)
        return false;
    value |= parts[count - 1];
    const uint32_t host = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                              static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
    std::memcpy(address, bytes, sizeof bytes);
    return true;
}

} // namespace tobjplat::winsock

using namespace tobjplat;

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    const DWORD saved = GetLastError();
    if (!fault::Enter(fault::Fn::WSAStartup)) {
        const DWORD error = GetLastError();
        SetLastError(saved);
        return static_cast<int>(error);
    }
    if (lpWSAData == nullptr)
        return WSAEFAULT;
    const BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
    const bool above = major > 2 || (major == 2 && minor > 2);
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wVersion = above ? winsock::kHighestVersion : wVersionRequested;
    lpWSAData->wHighVersion = winsock::kHighestVersion;
    winsock::SetText(lpWSAData->szDescription, sizeof lpWSAData->szDescription,
            "WinSock 2.0 (tobjplat: host names and IPv4 address text)");
    winsock::SetText(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "Running");
    if (major == 0) {
        lpWSAData->wVersion = winsock::kHighestVersion;
        return WSAVERNOTSUPPORTED;
    }
    winsock::StartCount &c = winsock::Count();
    std::lock_guard<std::mutex> hold(c.lock);
    ++c.count;
    return 0;
}

int WINAPI WSACleanup(void) {
    if (!fault::Enter(fault::Fn::WSACleanup))
        return SOCKET_ERROR;
    winsock::StartCount &c = winsock::Count();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.count == 0)
        return Fail(WSANOTINITIALISED, SOCKET_ERROR);
    --c.count;
    return 0;
}

int WINAPI WSAGetLastError(void) { return static_cast<int>(GetLastError()); }

void WINAPI WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

DWORD WINAPI inet_addr(const char *cp) {
    DWORD address = INADDR_NONE;
    if (!fault::Enter(fault::Fn::inet_addr))
        return INADDR_NONE;
    return winsock::ParseAddress(cp, &address) ? address : INADDR_NONE;
}

char *WINAPI inet_ntoa(struct in_addr in) {
    thread_local char text[sizeof "255.255.255.255"];
    if (!fault::Enter(fault::Fn::inet_ntoa))
        return nullptr;
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", in.S_un.S_un_b.s_b1, in.S_un.S_un_b.s_b2,
                  in.S_un.S_un_b.s_b3, in.S_un.S_un_b.s_b4);
    return text;
}

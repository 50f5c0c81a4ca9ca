/*
 * Windows Sockets 1.1, the subset that tobjlib uses: starting and ending the
 * use of Windows Sockets, host name lookup and IPv4 address text, with the
 * Win32 names, values and structure layouts (on 64-bit builds, those of 64-bit
 * Windows).
 *
 * Errors: the Windows Sockets error of a call is the thread's last error, so
 * WSAGetLastError and GetLastError give the same code (as on Windows).
 *
 * Start-up: WSAStartup and WSACleanup keep one count per process. Calls that
 * need Windows Sockets started (gethostbyname) fail with WSANOTINITIALISED
 * while the count is 0; inet_addr and inet_ntoa convert text and need nothing.
 *
 * Name lookup (gethostbyname), in this order; the first that knows the name
 * gives the answer:
 *   1. the hosts file named by the node's registry (HKEY_LOCAL_MACHINE
 *      "SOFTWARE\tobjplat\Network" value "HostsFile", REG_SZ; see
 *      tobjplat/hosts.h for its syntax): its first line that holds the name
 *      (in any letter case) as the canonical name or an alias, with an IPv4
 *      address. A missing value or file is a hosts file without entries;
 *   2. a name that is itself an address in one of the forms of inet_addr;
 *   3. the system resolver (getaddrinfo, IPv4 only), unless the node's value
 *      "UseSystemResolver" (REG_DWORD) of the same key is 0.
 * A name that none of them knows: WSAHOST_NOT_FOUND. The system resolver's own
 * failures: WSATRY_AGAIN (a temporary failure), WSANO_RECOVERY, WSANO_DATA
 * (the name is known but has no IPv4 address).
 *
 * Results: gethostbyname and inet_ntoa return a buffer of the calling thread,
 * which its next call of the same function overwrites (as Windows Sockets
 * does); other threads' results are never touched.
 *
 * The C library of Linux has functions of the same names with other layouts
 * (struct hostent), so this layer's are bound under names of their own
 * (tobjplat_gethostbyname ...): a program that also calls the C library's keeps
 * it. For the same reason a source file includes either these declarations or
 * the system's socket headers, not both (WIN32_LEAN_AND_MEAN before
 * <windows.h> leaves this header out, as on Windows).
 *
 * Faults: every call but WSAGetLastError and WSASetLastError has its entry in
 * the fault switch. WSAStartup returns the fault's code and leaves the last
 * error as it was; inet_addr gives INADDR_NONE, the others their failure value
 * with the code as the last error.
 *
 * Thread safety: every call may be made from any thread.
 */
#ifndef TOBJPLAT_WINSOCK_H
#define TOBJPLAT_WINSOCK_H

#include "tobjplat/win32/base.h"

#define TOBJPLAT_SYMBOL(name) __asm__(name)

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
#if UINTPTR_MAX > 0xFFFFFFFFu
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
#else
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
#endif
} WSADATA, *LPWSADATA;

/* An IPv4 address, in network byte order. */
typedef struct in_addr {
    union {
        struct {
            BYTE s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            WORD s_w1, s_w2;
        } S_un_w;
        DWORD S_addr;
    } S_un;
} IN_ADDR, *PIN_ADDR, *LPIN_ADDR;
#define s_addr S_un.S_addr

struct sockaddr {
    WORD sa_family;
    char sa_data[14];
};
typedef struct sockaddr SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

struct sockaddr_in {
    short sin_family;
    WORD sin_port; /* network byte order */
    struct in_addr sin_addr;
    char sin_zero[8];
};
typedef struct sockaddr_in SOCKADDR_IN, *PSOCKADDR_IN, *LPSOCKADDR_IN;

struct hostent {
    char *h_name;       /* the canonical name */
    char **h_aliases;   /* the other names, ended by a null pointer */
    short h_addrtype;   /* AF_INET */
    short h_length;     /* 4 */
    char **h_addr_list; /* the addresses (network order), ended by a null pointer */
};
#define h_addr h_addr_list[0]
typedef struct hostent HOSTENT, *PHOSTENT, *LPHOSTENT;

#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define INADDR_ANY ((DWORD)0x00000000)
#define INADDR_LOOPBACK 0x7f000001
#define INADDR_NONE 0xffffffff
#define SOCKET_ERROR (-1)

/* Windows Sockets error codes. */
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEINPROGRESS 10036
#define WSAENOBUFS 10055
#define WSAEPROCLIM 10067
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004
#define WSANO_ADDRESS WSANO_DATA

/*
 * Starts the use of Windows Sockets by the process (one more on its count).
 * The versions offered are 1.0 to 2.2: a request of major version 1 or 2 gets
 * the version it asks for (2.2 for 2.x above it), one above gets 2.2, and
 * *lpWSAData tells the version given (wVersion), the highest offered
 * (wHighVersion, 2.2), a description and the status "Running". Result 0, or:
 *   WSAVERNOTSUPPORTED  major version 0 (nothing is counted; *lpWSAData holds
 *                       the highest version offered);
 *   WSAEFAULT           lpWSAData is null (nothing is counted).
 * The result is the code; the last error is left as it was.
 */
TOBJPLAT_API int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);

/*
 * Ends one start-up (one less on the count). Result 0, or SOCKET_ERROR with
 * WSANOTINITIALISED as the last error when the count is 0.
 */
TOBJPLAT_API int WINAPI WSACleanup(void);

/* The Windows Sockets error of the calling thread's last failed call. */
TOBJPLAT_API int WINAPI WSAGetLastError(void);
TOBJPLAT_API void WINAPI WSASetLastError(int iError);

/*
 * The host entry of `name` (lookup order above): h_addrtype AF_INET, h_length 4,
 * one or more addresses. For a hosts file line, h_name is its canonical name
 * and h_aliases its other names; for an address, h_name is the text given;
 * from the system resolver, h_name is its canonical name. Null on failure,
 * with the error as the last error:
 *   WSANOTINITIALISED  Windows Sockets is not started;
 *   WSAEFAULT          name is null;
 *   WSAHOST_NOT_FOUND  no such host (also for an empty name or one longer than
 *                      255 characters), or see above;
 *   WSAENOBUFS         no memory for the result.
 */
TOBJPLAT_API struct hostent *WINAPI gethostbyname(const char *name)
    TOBJPLAT_SYMBOL("tobjplat_gethostbyname");

/*
 * The IPv4 address of a text in the forms of Windows Sockets: "a.b.c.d",
 * "a.b.c" (c: 16 bits), "a.b" (b: 24 bits) or "a" (32 bits), each part decimal,
 * octal (leading 0) or hexadecimal (leading 0x), in network byte order.
 * INADDR_NONE for anything else: a null or empty text, a part out of its range,
 * any character after the address. (255.255.255.255 also gives INADDR_NONE.)
 */
TOBJPLAT_API DWORD WINAPI inet_addr(const char *cp) TOBJPLAT_SYMBOL("tobjplat_inet_addr");

/*
 * The address as dotted-decimal text ("a.b.c.d"), in the calling thread's
 * buffer. Null only when the fault switch fails the call.
 */
TOBJPLAT_API char *WINAPI inet_ntoa(struct in_addr in) TOBJPLAT_SYMBOL("tobjplat_inet_ntoa");

#endif

/*
 * The names that the platform layer declares in its <windows.h> and <winioctl.h>,
 * as lists for win32_values.c. That program is built twice by the MinGW
 * compiler, once against the layer's headers and once against the system's, and
 * the two printouts must be equal: every value, size, signedness and offset
 * that the library can see is the system's. The functions' list is for
 * win32_functions.c, compiled against both header sets: each function must
 * have the Win32 type written there.
 *
 * A name added to the layer's C headers is added here too.
 */
#ifndef TOBJ_WIN32_VALUES_H
#define TOBJ_WIN32_VALUES_H

/* Integer constants: value, size and signedness of their type. */
#define TOBJ_WIN32_CONSTANTS(X)      \
    X(TRUE)                          \
    X(FALSE)                         \
    X(MAX_PATH)                      \
    X(ERROR_SUCCESS)                 \
    X(ERROR_INVALID_FUNCTION)        \
    X(ERROR_FILE_NOT_FOUND)          \
    X(ERROR_PATH_NOT_FOUND)          \
    X(ERROR_ACCESS_DENIED)           \
    X(ERROR_INVALID_HANDLE)          \
    X(ERROR_NOT_ENOUGH_MEMORY)       \
    X(ERROR_INVALID_DATA)            \
    X(ERROR_OUTOFMEMORY)             \
    X(ERROR_WRITE_PROTECT)           \
    X(ERROR_NOT_READY)               \
    X(ERROR_CRC)                     \
    X(ERROR_SEEK)                    \
    X(ERROR_SECTOR_NOT_FOUND)        \
    X(ERROR_WRITE_FAULT)             \
    X(ERROR_READ_FAULT)              \
    X(ERROR_GEN_FAILURE)             \
    X(ERROR_SHARING_VIOLATION)       \
    X(ERROR_LOCK_VIOLATION)          \
    X(ERROR_HANDLE_EOF)              \
    X(ERROR_NOT_SUPPORTED)           \
    X(ERROR_FILE_EXISTS)             \
    X(ERROR_INVALID_PARAMETER)       \
    X(ERROR_DISK_FULL)               \
    X(ERROR_INSUFFICIENT_BUFFER)     \
    X(ERROR_INVALID_NAME)            \
    X(ERROR_NEGATIVE_SEEK)           \
    X(ERROR_BAD_PATHNAME)            \
    X(ERROR_BUSY)                    \
    X(ERROR_ALREADY_EXISTS)          \
    X(ERROR_FILENAME_EXCED_RANGE)    \
    X(ERROR_MORE_DATA)               \
    X(ERROR_NO_MORE_ITEMS)           \
    X(ERROR_IO_DEVICE)               \
    X(ERROR_PRIVILEGE_NOT_HELD)      \
    X(ERROR_DISK_CORRUPT)            \
    X(ERROR_WRITE_PROTECT)           \
    X(ERROR_PRIVILEGE_NOT_HELD)      \
    X(ERROR_BAD_NETPATH)             \
    X(ERROR_MOD_NOT_FOUND)           \
    X(ERROR_PROC_NOT_FOUND)          \
    X(ERROR_BAD_EXE_FORMAT)          \
    X(SEM_FAILCRITICALERRORS)        \
    X(SEM_NOGPFAULTERRORBOX)         \
    X(SEM_NOALIGNMENTFAULTEXCEPT)    \
    X(SEM_NOOPENFILEERRORBOX)        \
    X(HEAP_ZERO_MEMORY)              \
    X(GENERIC_READ)                  \
    X(GENERIC_WRITE)                 \
    X(FILE_SHARE_READ)               \
    X(FILE_SHARE_WRITE)              \
    X(OPEN_EXISTING)                 \
    X(FILE_BEGIN)                    \
    X(FILE_CURRENT)                  \
    X(FILE_END)                      \
    X(INVALID_SET_FILE_POINTER)      \
    X(DDD_RAW_TARGET_PATH)           \
    X(DDD_REMOVE_DEFINITION)         \
    X(DDD_EXACT_MATCH_ON_REMOVE)     \
    X(KEY_QUERY_VALUE)               \
    X(KEY_SET_VALUE)                 \
    X(KEY_CREATE_SUB_KEY)            \
    X(KEY_ENUMERATE_SUB_KEYS)        \
    X(KEY_NOTIFY)                    \
    X(KEY_CREATE_LINK)               \
    X(KEY_READ)                      \
    X(KEY_WRITE)                     \
    X(KEY_EXECUTE)                   \
    X(KEY_ALL_ACCESS)                \
    X(MAXIMUM_ALLOWED)               \
    X(GENERIC_ALL)                   \
    X(REG_OPTION_NON_VOLATILE)       \
    X(REG_OPTION_VOLATILE)           \
    X(REG_CREATED_NEW_KEY)           \
    X(REG_OPENED_EXISTING_KEY)       \
    X(REG_NONE)                      \
    X(REG_SZ)                        \
    X(REG_EXPAND_SZ)                 \
    X(REG_BINARY)                    \
    X(REG_DWORD)                     \
    X(REG_DWORD_LITTLE_ENDIAN)       \
    X(REG_DWORD_BIG_ENDIAN)          \
    X(REG_LINK)                      \
    X(REG_MULTI_SZ)                  \
    X(IOCTL_DISK_GET_DRIVE_GEOMETRY) \
    X(IOCTL_DISK_GET_DRIVE_LAYOUT)   \
    X(IOCTL_DISK_SET_DRIVE_LAYOUT)   \
    X(Unknown)                       \
    X(RemovableMedia)                \
    X(FixedMedia)                    \
    X(PARTITION_ENTRY_UNUSED)        \
    X(PARTITION_FAT_12)              \
    X(PARTITION_FAT_16)              \
    X(PARTITION_EXTENDED)            \
    X(PARTITION_HUGE)                \
    X(PARTITION_IFS)                 \
    X(PARTITION_FAT32)               \
    X(PARTITION_FAT32_XINT13)        \
    X(PARTITION_XINT13)              \
    X(PARTITION_XINT13_EXTENDED)     \
    X(MAKEWORD(1, 1))                \
    X(MAKEWORD(2, 2))                \
    X(LOBYTE(0x0201))                \
    X(HIBYTE(0x0201))                \
    X(WSADESCRIPTION_LEN)            \
    X(WSASYS_STATUS_LEN)             \
    X(AF_UNSPEC)                     \
    X(AF_INET)                       \
    X(PF_INET)                       \
    X(INADDR_ANY)                    \
    X(INADDR_LOOPBACK)               \
    X(INADDR_NONE)                   \
    X(SOCKET_ERROR)                  \
    X(WSABASEERR)                    \
    X(WSAEINTR)                      \
    X(WSAEFAULT)                     \
    X(WSAEINVAL)                     \
    X(WSAEINPROGRESS)                \
    X(WSAENOBUFS)                    \
    X(WSAEPROCLIM)                   \
    X(WSASYSNOTREADY)                \
    X(WSAVERNOTSUPPORTED)            \
    X(WSANOTINITIALISED)             \
    X(WSAHOST_NOT_FOUND)             \
    X(WSATRY_AGAIN)                  \
    X(WSANO_RECOVERY)                \
    X(WSANO_DATA)                    \
    X(WSANO_ADDRESS)                 \
    X(NO_ERROR)                      \
    X(ERROR_BAD_NET_NAME)            \
    X(RESOURCETYPE_ANY)              \
    X(RESOURCETYPE_DISK)             \
    X(RESOURCETYPE_PRINT)            \
    X(RESOURCE_CONNECTED)            \
    X(RESOURCE_GLOBALNET)            \
    X(RESOURCE_REMEMBERED)           \
    X(RESOURCEDISPLAYTYPE_GENERIC)   \
    X(RESOURCEDISPLAYTYPE_SHARE)     \
    X(RESOURCEUSAGE_CONNECTABLE)     \
    X(CONNECT_UPDATE_PROFILE)        \
    X(PIPE_ACCESS_INBOUND)           \
    X(PIPE_ACCESS_OUTBOUND)          \
    X(PIPE_ACCESS_DUPLEX)            \
    X(FILE_FLAG_FIRST_PIPE_INSTANCE) \
    X(PIPE_TYPE_BYTE)                \
    X(PIPE_TYPE_MESSAGE)             \
    X(PIPE_READMODE_BYTE)            \
    X(PIPE_READMODE_MESSAGE)         \
    X(PIPE_WAIT)                     \
    X(PIPE_NOWAIT)                   \
    X(PIPE_UNLIMITED_INSTANCES)      \
    X(NMPWAIT_USE_DEFAULT_WAIT)      \
    X(NMPWAIT_WAIT_FOREVER)          \
    X(ERROR_BROKEN_PIPE)             \
    X(ERROR_SEM_TIMEOUT)             \
    X(ERROR_PIPE_BUSY)               \
    X(ERROR_NO_DATA)                 \
    X(ERROR_PIPE_NOT_CONNECTED)      \
    X(ERROR_PIPE_CONNECTED)          \
    X(ERROR_PIPE_LISTENING)

/* Handle constants: their bits. */
#define TOBJ_WIN32_HANDLE_CONSTANTS(X) \
    X(INVALID_HANDLE_VALUE)            \
    X(HKEY_CLASSES_ROOT)               \
    X(HKEY_CURRENT_USER)               \
    X(HKEY_LOCAL_MACHINE)              \
    X(HKEY_USERS)

/* Integer types: size and signedness. */
#define TOBJ_WIN32_INTEGER_TYPES(X) \
    X(BOOL)                         \
    X(BYTE)                         \
    X(BOOLEAN)                      \
    X(WORD)                         \
    X(DWORD)                        \
    X(LONG)                         \
    X(LONGLONG)                     \
    X(SIZE_T)                       \
    X(CHAR)                         \
    X(UINT)                         \
    X(ACCESS_MASK)                  \
    X(REGSAM)                       \
    X(MEDIA_TYPE)

/* Pointer and record types: size and alignment. */
#define TOBJ_WIN32_TYPES(X)        \
    X(LPSTR)                       \
    X(LPCSTR)                      \
    X(LPVOID)                      \
    X(LPCVOID)                     \
    X(LPDWORD)                     \
    X(LPBYTE)                      \
    X(PLONG)                       \
    X(HANDLE)                      \
    X(HMODULE)                     \
    X(HKEY)                        \
    X(PHKEY)                       \
    X(LPSECURITY_ATTRIBUTES)       \
    X(HKEY)                        \
    X(PHKEY)                       \
    X(WSADATA)                     \
    X(LPWSADATA)                   \
    X(IN_ADDR)                     \
    X(struct in_addr)              \
    X(SOCKADDR)                    \
    X(struct sockaddr)             \
    X(SOCKADDR_IN)                 \
    X(struct sockaddr_in)          \
    X(PSOCKADDR_IN)                \
    X(LPSOCKADDR_IN)               \
    X(HOSTENT)                     \
    X(struct hostent)              \
    X(LPHOSTENT)                   \
    X(NETRESOURCEA)                \
    X(LPNETRESOURCEA)              \
    X(LPOVERLAPPED)                \
    X(LARGE_INTEGER)               \
    X(SYSTEMTIME)                  \
    X(LPSYSTEMTIME)                \
    X(DISK_GEOMETRY)               \
    X(PDISK_GEOMETRY)              \
    X(PARTITION_INFORMATION)       \
    X(PPARTITION_INFORMATION)      \
    X(DRIVE_LAYOUT_INFORMATION)    \
    X(PDRIVE_LAYOUT_INFORMATION)

/* Fields of the records: offset and size. */
#define TOBJ_WIN32_FIELDS(X)                               \
    X(LARGE_INTEGER, u.LowPart)                            \
    X(LARGE_INTEGER, u.HighPart)                           \
    X(LARGE_INTEGER, QuadPart)                             \
    X(SYSTEMTIME, wYear)                                   \
    X(SYSTEMTIME, wMonth)                                  \
    X(SYSTEMTIME, wDayOfWeek)                              \
    X(SYSTEMTIME, wDay)                                    \
    X(SYSTEMTIME, wHour)                                   \
    X(SYSTEMTIME, wMinute)                                 \
    X(SYSTEMTIME, wSecond)                                 \
    X(SYSTEMTIME, wMilliseconds)                           \
    X(DISK_GEOMETRY, Cylinders)                            \
    X(DISK_GEOMETRY, MediaType)                            \
    X(DISK_GEOMETRY, TracksPerCylinder)                    \
    X(DISK_GEOMETRY, SectorsPerTrack)                      \
    X(DISK_GEOMETRY, BytesPerSector)                       \
    X(PARTITION_INFORMATION, StartingOffset)               \
    X(PARTITION_INFORMATION, PartitionLength)              \
    X(PARTITION_INFORMATION, HiddenSectors)                \
    X(PARTITION_INFORMATION, PartitionNumber)              \
    X(PARTITION_INFORMATION, PartitionType)                \
    X(PARTITION_INFORMATION, BootIndicator)                \
    X(PARTITION_INFORMATION, RecognizedPartition)          \
    X(PARTITION_INFORMATION, RewritePartition)             \
    X(DRIVE_LAYOUT_INFORMATION, PartitionCount)            \
    X(DRIVE_LAYOUT_INFORMATION, Signature)                 \
    X(DRIVE_LAYOUT_INFORMATION, PartitionEntry)            \
    X(WSADATA, wVersion)                                   \
    X(WSADATA, wHighVersion)                               \
    X(WSADATA, szDescription)                              \
    X(WSADATA, szSystemStatus)                             \
    X(WSADATA, iMaxSockets)                                \
    X(WSADATA, iMaxUdpDg)                                  \
    X(WSADATA, lpVendorInfo)                               \
    X(IN_ADDR, S_un.S_un_b.s_b1)                           \
    X(IN_ADDR, S_un.S_un_b.s_b4)                           \
    X(IN_ADDR, S_un.S_un_w.s_w1)                           \
    X(IN_ADDR, S_un.S_un_w.s_w2)                           \
    X(IN_ADDR, s_addr)                                     \
    X(SOCKADDR, sa_family)                                 \
    X(SOCKADDR, sa_data)                                   \
    X(SOCKADDR_IN, sin_family)                             \
    X(SOCKADDR_IN, sin_port)                               \
    X(SOCKADDR_IN, sin_addr)                               \
    X(SOCKADDR_IN, sin_zero)                               \
    X(HOSTENT, h_name)                                     \
    X(HOSTENT, h_aliases)                                  \
    X(HOSTENT, h_addrtype)                                 \
    X(HOSTENT, h_length)                                   \
    X(HOSTENT, h_addr_list)                                \
    X(NETRESOURCEA, dwScope)                               \
    X(NETRESOURCEA, dwType)                                \
    X(NETRESOURCEA, dwDisplayType)                         \
    X(NETRESOURCEA, dwUsage)                               \
    X(NETRESOURCEA, lpLocalName)                           \
    X(NETRESOURCEA, lpRemoteName)                          \
    X(NETRESOURCEA, lpComment)                             \
    X(NETRESOURCEA, lpProvider)

/* Functions: result, name and parameter types, as the Win32 API gives them (all
 * of them WINAPI, the standard calling convention of 32-bit Windows). */
#define TOBJ_WIN32_FUNCTIONS(X)                                                               \
    X(DWORD, GetLastError, (void))                                                             \
    X(void, SetLastError, (DWORD))                                                             \
    X(HANDLE, GetProcessHeap, (void))                                                          \
    X(LPVOID, HeapAlloc, (HANDLE, DWORD, SIZE_T))                                              \
    X(BOOL, HeapFree, (HANDLE, DWORD, LPVOID))                                                 \
    X(DWORD, QueryDosDeviceA, (LPCSTR, LPSTR, DWORD))                                          \
    X(BOOL, DefineDosDeviceA, (DWORD, LPCSTR, LPCSTR))                                         \
    X(HANDLE, CreateFileA, (LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)) \
    X(BOOL, CloseHandle, (HANDLE))                                                             \
    X(DWORD, SetFilePointer, (HANDLE, LONG, PLONG, DWORD))                                     \
    X(BOOL, ReadFile, (HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED))                          \
    X(BOOL, WriteFile, (HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED))                        \
    X(BOOL, FlushFileBuffers, (HANDLE))                                                        \
    X(BOOL, DeviceIoControl,                                                                   \
      (HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED))                    \
    X(DWORD, GetModuleFileNameA, (HMODULE, LPSTR, DWORD))                                      \
    X(void, GetLocalTime, (LPSYSTEMTIME))                                                      \
    X(DWORD, GetCurrentThreadId, (void))                                                       \
    X(LONG, RegOpenKeyA, (HKEY, LPCSTR, PHKEY))                                                \
    X(LONG, RegOpenKeyExA, (HKEY, LPCSTR, DWORD, REGSAM, PHKEY))                               \
    X(LONG, RegCreateKeyExA,                                                                   \
      (HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD))      \
    X(LONG, RegCloseKey, (HKEY))                                                               \
    X(LONG, RegQueryValueExA, (HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD))               \
    X(LONG, RegSetValueExA, (HKEY, LPCSTR, DWORD, DWORD, const BYTE *, DWORD))                 \
    X(LONG, RegEnumValueA, (HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD))   \
    X(LONG, RegEnumKeyA, (HKEY, DWORD, LPSTR, DWORD))                                          \
    X(LONG, RegDeleteValueA, (HKEY, LPCSTR))                                                   \
    X(LONG, RegConnectRegistryA, (LPCSTR, HKEY, PHKEY))                                        \
    X(int, WSAStartup, (WORD, LPWSADATA))                                                      \
    X(int, WSACleanup, (void))                                                                 \
    X(int, WSAGetLastError, (void))                                                            \
    X(struct hostent *, gethostbyname, (const char *))                                         \
    X(DWORD, inet_addr, (const char *))                                                        \
    X(char *, inet_ntoa, (struct in_addr))                                                     \
    X(DWORD, WNetAddConnection2A, (LPNETRESOURCEA, LPCSTR, LPCSTR, DWORD))                     \
    X(DWORD, WNetCancelConnection2A, (LPCSTR, DWORD, BOOL))                                    \
    X(HANDLE, CreateNamedPipeA,                                                                \
      (LPCSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPSECURITY_ATTRIBUTES))               \
    X(BOOL, ConnectNamedPipe, (HANDLE, LPOVERLAPPED))                                          \
    X(BOOL, DisconnectNamedPipe, (HANDLE))                                                     \
    X(BOOL, WaitNamedPipeA, (LPCSTR, DWORD))                                                   \
    X(BOOL, PeekNamedPipe, (HANDLE, LPVOID, DWORD, LPDWORD, LPDWORD, LPDWORD))                 \
    X(void, Sleep, (DWORD))

#endif

// Pipe names, the pipe folder of a machine root, and a client's question to a
// local pipe's server.
#include "agentwire/pipe_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/errors.h"

namespace tobjplat::pipes {
namespace {

using Clock = std::chrono::steady_clock;

// Shifting the value, rather than copying its memory, gives the same wire order on any host: 3000
// (0xBB8) becomes B8 0B 00 00.
void PutLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t *p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Only `text` is folded, so `lower` must already be in lower case. `text` may end before `size`
// characters: its NUL differs from each letter of `lower`, so the loop stops there and reads no
// further.
bool EqualsFolded(const char *text, size_t size, const char *lower) {
    if (std::strlen(lower) != size)
        return false;
    for (size_t i = 0; i < size; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i])
            return false;
    return true;
}

// Waits for `events` on `fd` until `deadline`; false on a time-out or failure.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out anew on each turn, so signals that interrupt poll cannot
        // stretch the wait. Once the deadline is past, poll gets 0 and only looks at what is ready
        // now.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        // A hang-up or socket error also counts as ready, whatever `events` asks for; AskPipe's
        // next read tells it from data.
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

void EncodeHello(Kind kind, DWORD access, uint8_t out[kHelloSize]) {
    out[0] = static_cast<uint8_t>(kind);
    PutLe32(out + 1, access);
}

// The kind is checked before either output is written, so a refused hello leaves both as they
// were.
bool DecodeHello(const uint8_t in[kHelloSize], Kind *kind, DWORD *access) {
    if (in[0] != static_cast<uint8_t>(Kind::Open) && in[0] != static_cast<uint8_t>(Kind::Query))
        return false;
    *kind = static_cast<Kind>(in[0]);
    *access = GetLe32(in + 1);
    return true;
}

void EncodeAnswer(const Answer &answer, uint8_t out[kAnswerSize]) {
    PutLe32(out, answer.status);
    PutLe32(out + 4, answer.timeout);
    out[8] = answer.free ? 1 : 0;
}

Answer DecodeAnswer(const uint8_t in[kAnswerSize]) {
    return Answer{GetLe32(in), GetLe32(in + 4), in[8] != 0};
}

bool LooksLikePipePath(const char *path) {
    if (path == nullptr || path[0] != '\\' || path[1] != '\\')
        return false;
    const char *end = std::strchr(path + 2, '\\');
    // In "\\.\pipe\log", `end` is the backslash after ".", "pipe" starts at end + 1 and end[5] is
    // the backslash behind it. end[5] is read only after the four letters matched, so it is at
    // worst the terminating NUL. An empty computer part is refused.
    return end != nullptr && end != path + 2 && EqualsFolded(end + 1, 4, "pipe") &&
           end[5] == '\\';
}

DWORD CheckPipeName(const std::string &name) {
    if (name.empty() || name == "." || name == "..")
        return ERROR_INVALID_NAME;
    // iscntrl holds for NUL too, so an embedded one is caught here; Address passes the name as a C
    // string, which would end at it.
    for (const char c : name)
        if (c == '\\' || c == '/' || std::iscntrl(static_cast<unsigned char>(c)))
            return ERROR_INVALID_NAME;
    return name.size() > kMaxName ? ERROR_FILENAME_EXCED_RANGE : ERROR_SUCCESS;
}

std::string FoldName(const std::string &name) {
    std::string folded = name;
    for (char &c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

DWORD ParsePipePath(const char *path, PipePath *parsed) {
    if (!LooksLikePipePath(path))
        return ERROR_INVALID_NAME;
    const char *end = std::strchr(path + 2, '\\');
    // Skips the six characters of "\pipe\", which the shape test has confirmed. A path that ends
    // there gives an empty name, refused by CheckPipeName.
    const std::string name = end + 6;
    if (const DWORD error = CheckPipeName(name); error != ERROR_SUCCESS)
        return error;
    parsed->computer.assign(path + 2, end);
    parsed->name = FoldName(name);
    return ERROR_SUCCESS;
}

PipeFolder::~PipeFolder() {
    if (fd_ >= 0)
        close(fd_);
}

DWORD PipeFolder::Open(const std::string &root, bool make) {
    if (root.empty())
        return ERROR_PATH_NOT_FOUND;
    const std::string folder = root + "/pipes";
    // EEXIST also comes back when something other than a folder has the name; O_DIRECTORY below
    // then turns it away.
    if (make && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return Win32ErrorFromErrno(errno);
    fd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                                                   : Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

// Counts on a name that passed CheckPipeName: 14 characters of "/proc/self/fd/", up to 10 digits,
// a slash, 80 for the name and the NUL make 106 of the 108 bytes. The address holds only in this
// process and while this object keeps the folder open.
void PipeFolder::Address(const std::string &name, sockaddr_un *address, socklen_t *size) const {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The folder's descriptor keeps the address short whatever the root's length.
    const int length = std::snprintf(address->sun_path, sizeof address->sun_path,
                                     "/proc/self/fd/%d/%s", fd_, name.c_str());
    *size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1);
}

DWORD StartAsk(const std::string &root, const std::string &name, Kind kind, DWORD access, int *fd) {
    PipeFolder folder;
    if (const DWORD error = folder.Open(root, false); error != ERROR_SUCCESS)
        return error;
    // Non-blocking, so that a server whose backlog is full cannot hold the connect.
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return Win32ErrorFromErrno(errno);
    // An error mapped from errno is worked out as the argument, before close can change errno.
    auto fail = [s](DWORD error) {
        close(s);
        return error;
    };
    sockaddr_un address;
    socklen_t size = 0;
    // `folder` has to live until connect has resolved this address through its descriptor.
    folder.Address(name, &address, &size);
    if (connect(s, reinterpret_cast<const sockaddr *>(&address), size) != 0) {
        // Nothing there, or a socket left by a server that is gone.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTSOCK)
            return fail(ERROR_FILE_NOT_FOUND);
        // EAGAIN is how a non-blocking Unix socket reports a full backlog: the server exists but
        // has not kept up.
        return fail(errno == EAGAIN ? ERROR_PIPE_BUSY : Win32ErrorFromErrno(errno));
    }
    uint8_t hello[kHelloSize];
    EncodeHello(kind, access, hello);
    // A fresh connection's buffer always takes these few bytes at once.
    if (send(s, hello, sizeof hello, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof hello)
        return fail(ERROR_FILE_NOT_FOUND);
    *fd = s;
    return ERROR_SUCCESS;
}

// *got carries the progress between calls, so the caller starts it at 0 and passes the same buffer
// each time. No more than the missing bytes are asked for, so stream data that follows an open's
// answer stays in the socket.
AnswerRead ReadAnswer(int fd, uint8_t bytes[kAnswerSize], size_t *got) {
    while (*got < kAnswerSize) {
        const ssize_t n = recv(fd, bytes + *got, kAnswerSize - *got, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return AnswerRead::Pending;
        // An end of stream after only part of the answer counts as Closed too.
        if (n <= 0)
            return AnswerRead::Closed;
        *got += static_cast<size_t>(n);
    }
    return AnswerRead::Whole;
}

DWORD AskPipe(const std::string &root, const std::string &name, Kind kind, DWORD access,
              Answer *answer, int *stream) {
    // Taken before StartAsk, so the time spent connecting counts against the limit.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
    int fd = -1;
    if (const DWORD error = StartAsk(root, name, kind, access, &fd); error != ERROR_SUCCESS)
        return error;
    auto fail = [fd](DWORD error) {
        close(fd);
        return error;
    };
    uint8_t bytes[kAnswerSize];
    size_t got = 0;
    for (;;) {
        const AnswerRead read = ReadAnswer(fd, bytes, &got);
        if (read == AnswerRead::Whole)
            break;
        if (read == AnswerRead::Closed)
            return fail(ERROR_FILE_NOT_FOUND);
        if (!WaitFor(fd, POLLIN, deadline))
            return fail(ERROR_PIPE_BUSY);
    }
    *answer = DecodeAnswer(bytes);
    // This is also the normal end of a query: `fail` closes the connection and returns the status,
    // which may be ERROR_SUCCESS. *answer is filled in either way.
    if (kind != Kind::Open || answer->status != ERROR_SUCCESS)
        return fail(answer->status);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(Win32ErrorFromErrno(errno));
    *stream = fd;
    return ERROR_SUCCESS;
}

} // namespace tobjplat::pipes

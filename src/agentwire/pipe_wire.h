// Local named pipes on the wire: the names a pipe path may carry, the Unix
// socket of a pipe in the machine root, and the few bytes by which a client
// asks the server's process for an instance or for the pipe's state. Shared by
// the platform's pipe calls and by the node agent, which opens its node's pipes
// for clients of other nodes.
//
//   client -> server  kind (1: 'O' open, 'Q' query) | access (4)
//   server -> client  status (4) | default time-out in ms (4) | free instance (1)
//
// Integers are little-endian. After an open answered with status 0 the
// connection is the pipe's byte stream; a query's connection ends there.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

#include "tobjplat/win32/base.h"

namespace tobjplat::pipes {

// The longest pipe name: with "/proc/self/fd/<n>/" in front it fits a socket
// address (108 bytes) whatever the machine root's length.
inline constexpr size_t kMaxName = 80;
// How long a client waits for the server's process to answer its open or query.
inline constexpr int kAnswerLimitMs = 3000;
// The default time-out of a pipe made with 0.
inline constexpr DWORD kDefaultTimeoutMs = 50;

enum class Kind : uint8_t { Open = 'O', Query = 'Q' };

inline constexpr size_t kHelloSize = 5;
inline constexpr size_t kAnswerSize = 9;

struct Answer {
    DWORD status = ERROR_SUCCESS;
    DWORD timeout = 0; // the pipe's default time-out
    bool free = false; // an instance is free (for a query)
};

void EncodeHello(Kind kind, DWORD access, uint8_t out[kHelloSize]);
// False for bytes that are no hello.
bool DecodeHello(const uint8_t in[kHelloSize], Kind *kind, DWORD *access);
void EncodeAnswer(const Answer &answer, uint8_t out[kAnswerSize]);
Answer DecodeAnswer(const uint8_t in[kAnswerSize]);

// A pipe path split: `computer` is "." for this node's own "\\.\pipe\NAME";
// `name` is NAME in lower case, the form its socket carries.
struct PipePath {
    std::string computer;
    std::string name;
};

// True when `path` has the shape of a pipe path, "\\X\pipe\..." ("pipe" in any
// case), whether or not the rest is valid: such a path is never a disk.
bool LooksLikePipePath(const char *path);
// Splits a pipe path. ERROR_INVALID_NAME when it is not of that shape or NAME
// breaks the rules of CheckPipeName.
DWORD ParsePipePath(const char *path, PipePath *parsed);
// A pipe name as it may stand for a socket in the machine root: 1 to kMaxName
// characters, no "\", "/", control character or NUL, neither "." nor "..".
// ERROR_FILENAME_EXCED_RANGE for a name that is only too long, else
// ERROR_INVALID_NAME. The name is given as received, so embedded NULs count.
DWORD CheckPipeName(const std::string &name);
std::string FoldName(const std::string &name);

// <root>/pipes, opened as a path-only descriptor (ERROR_FILE_NOT_FOUND when it
// is not there; `make` makes it first). Closed with the object.
class PipeFolder {
public:
    PipeFolder() = default;
    ~PipeFolder();
    PipeFolder(const PipeFolder &) = delete;
    PipeFolder &operator=(const PipeFolder &) = delete;

    DWORD Open(const std::string &root, bool make);
    int fd() const { return fd_; }
    // The socket address of pipe `name` (checked, folded) through this folder.
    void Address(const std::string &name, sockaddr_un *address, socklen_t *size) const;

private:
    int fd_ = -1;
};

// Connects to the server of local pipe `name` (checked, folded) on the node at
// `root`, asks `kind`, and reads its answer, all within kAnswerLimitMs. For an
// open answered with status 0, *stream is the connection (blocking, close on
// exec); otherwise nothing stays open.
//   ERROR_PATH_NOT_FOUND  an empty root;
//   ERROR_FILE_NOT_FOUND  no server made the pipe, or its process is gone;
//   ERROR_PIPE_BUSY       the server's process did not answer in time;
//   else the answer's status (ERROR_PIPE_BUSY, ERROR_ACCESS_DENIED), or the
//   errno of a failing socket call, mapped.
DWORD AskPipe(const std::string &root, const std::string &name, Kind kind, DWORD access,
              Answer *answer, int *stream);

// AskPipe in steps, for a caller that waits in a loop of its own. StartAsk
// connects and sends the question without waiting: on success *fd (non-blocking,
// close on exec, the caller's) is to be read for the answer. Its errors are
// those of AskPipe before the answer.
DWORD StartAsk(const std::string &root, const std::string &name, Kind kind, DWORD access, int *fd);
// Reads into `bytes` what has come of the answer, *got bytes of it so far.
// Closed: the server's process went away, or closed the pipe, meanwhile (for
// AskPipe's caller, ERROR_FILE_NOT_FOUND).
enum class AnswerRead { Pending, Whole, Closed };
AnswerRead ReadAnswer(int fd, uint8_t bytes[kAnswerSize], size_t *got);

} // namespace tobjplat::pipes

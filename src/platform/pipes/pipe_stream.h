// The byte stream behind a connected pipe end: a Unix socket to the other end
// on this node, or a sealed connection to another node's agent that relays it.
#pragma once

#include <cstddef>
#include <memory>

#include "tobjplat/win32/base.h"

namespace tobjplat::pipes {

class Stream {
public:
    virtual ~Stream() = default;
    // Blocks until at least one byte is there and moves up to `count` of them
    // (*moved). ERROR_BROKEN_PIPE once the other end is gone and nothing is left.
    virtual DWORD Read(void *buffer, size_t count, size_t *moved) = 0;
    // Moves all `count` bytes. ERROR_NO_DATA when the other end is gone.
    virtual DWORD Write(const void *buffer, size_t count, size_t *moved) = 0;
    // Without blocking: the bytes waiting (*available), and a copy of up to
    // `count` of them into `buffer` when it is given (*copied).
    // ERROR_BROKEN_PIPE once the other end is gone and nothing is left.
    virtual DWORD Peek(void *buffer, size_t count, size_t *copied, size_t *available) = 0;
    // Ends the connection both ways; a thread blocked in Read or Write returns.
    virtual void Shutdown() = 0;
};

// The stream of a connected Unix socket, which it owns.
std::shared_ptr<Stream> SocketStream(int fd);

} // namespace tobjplat::pipes

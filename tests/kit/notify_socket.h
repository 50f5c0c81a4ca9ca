// A stand-in for systemd's notification socket: a datagram socket in a folder
// of the test's own whose path a service finds in NOTIFY_SOCKET, and the
// messages it has been sent (READY=1, STATUS=..., STOPPING=1).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kit/temp_dir.h"

namespace kit {

class NotifySocket {
public:
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool open() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }
    // Waits, at most `limit`, for a message holding the line `line`; gives
    // that message, or "" when none came.
    std::string WaitFor(const std::string &line, std::chrono::milliseconds limit);
    // Every message received so far, without waiting.
    std::vector<std::string> Received();

private:
    TempDir dir_{"notify"};
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> received_;
};

// NOTIFY_SOCKET set to a socket's path while the object lives (and so passed
// to the programs a test starts meanwhile).
class NotifySocketInEnvironment {
public:
    explicit NotifySocketInEnvironment(const NotifySocket &socket);
    ~NotifySocketInEnvironment();
    NotifySocketInEnvironment(const NotifySocketInEnvironment &) = delete;
    NotifySocketInEnvironment &operator=(const NotifySocketInEnvironment &) = delete;
};

} // namespace kit

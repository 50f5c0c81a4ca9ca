// The node agent tobjnode as a process of the node: started in the background
// with its word of readiness awaited, found by its pid file, ended by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tobj {

// The agent that serves the node at `root`: its pid (0 when none runs) and the
// address and port it listens on.
struct RunningAgent {
    pid_t pid = 0;
    std::string address;
    std::string port;
    bool stale_pid_file = false; // a pid file names no running agent
};
RunningAgent FindAgent(const std::string &root);

// Starts `program` for `root` with `options`, and waits (bounded) until it says
// it listens. True with *pid, *address and *port; false with *why: the agent's
// own reason, or how it ended.
bool StartAgent(const std::string &program, const std::string &root,
                const std::vector<std::string> &options, pid_t *pid, std::string *address,
                std::string *port, std::string *why);

// Ends the agent `pid` (SIGTERM, a bounded wait, then SIGKILL) and removes its
// run files. False with *why when it does not end.
bool StopAgent(const std::string &root, pid_t pid, std::string *why);

} // namespace tobj

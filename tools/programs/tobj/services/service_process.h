// A service program of the node (the agent tobjnode, the link manager tobjmgr)
// as a process: started in the background with its word of readiness awaited,
// found by its pid file, ended by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tobj {

// The process of `program` that serves the node at `root`: its pid (0 when none
// runs) and the words of its endpoint file (what it serves, as it said when it
// became ready).
struct RunningService {
    pid_t pid = 0;
    std::vector<std::string> endpoint;
    bool stale_pid_file = false; // a pid file names no running process of the program
};
RunningService FindService(const std::string &root, const std::string &program);

// Starts the program at `path` for `root` with `options`, and waits (bounded)
// until it says it serves. True with *pid and the words of its word of
// readiness; false with *why: the program's own reason, or how it ended.
bool StartService(const std::string &path, const std::string &root,
                  const std::vector<std::string> &options, pid_t *pid,
                  std::vector<std::string> *words, std::string *why);

// Ends the process `pid` of `program` (SIGTERM, a bounded wait, then SIGKILL)
// and removes its run files. False with *why when it does not end.
bool StopService(const std::string &root, const std::string &program, pid_t pid, std::string *why);

} // namespace tobj

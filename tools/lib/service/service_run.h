// What a service program does around its serving: its start on a node, the
// word of readiness to whoever started it, and the signals that end it.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "manpage/man_page.h"
#include "service/service_log.h"

namespace tobjservice {

// What the start of a service leaves it.
struct Begun {
    std::string root;  // the machine root, absolute; TOBJ_MACHINE is set to it
    int stop_fd = -1;  // SIGTERM and SIGINT (StopSignals)
    int lock_fd = -1;  // the service's lock of the node, held while it lives
};

// The options of every service: --version, --machine DIR (TOBJ_MACHINE by default),
// --ready-fd FD, on which it says "ready READY_WORDS", and --log-limit BYTES.
struct CommonOptions {
    std::string machine;
    int ready_fd = -1;
    size_t log_limit = kDefaultLogLimit;
};
void AddCommonOptions(CLI::App &app, CommonOptions *options, const std::string &ready_words);
// Parses the command line: -1 to go on, else the exit status (0 after
// --help, 2 for a wrong command line, no machine root included). The build's
// --print-man prints the page that `page` makes (exit 0, 1 if it could not
// be written).
int ParseCommandLine(CLI::App &app, const CommonOptions &options, int argc, char **argv,
                     const std::function<manpage::Page()> &page);

// The start every service of a node makes, in this order: the machine root
// `options.machine` made absolute and set as TOBJ_MACHINE, the node there
// checked, the log <root>/log/<program>.log opened with its limit, the stop
// signals watched (before the service starts any thread), the service's lock
// taken. False with *why.
bool BeginService(const CommonOptions &options, ServiceLog &log, Begun *begun, std::string *why);

// Says why the service does not start: in its log, to its starter and on
// standard error. Gives the exit status, 1.
int RefuseStart(ServiceLog &log, int ready_fd, const std::string &why);

// BeginService, with the log echoed to standard error when no starter waits
// (ready_fd < 0); false once the refusal is said (the exit status is 1).
bool StartOrRefuse(const CommonOptions &options, ServiceLog &log, Begun *begun);

// "ready WORDS" once the service serves: to the starter's descriptor
// (--ready-fd, closed after), or on standard output when it runs without one;
// and READY=1 to systemd when it started the service (NOTIFY_SOCKET).
void TellReady(int ready_fd, const std::string &words);
// "error WHY" to the starter's descriptor, when there is one; the reason as
// the service's status to systemd.
void TellError(int ready_fd, const std::string &why);
// STOPPING=1 to systemd, once the service has begun to stop.
void TellStopping();

// SIGTERM and SIGINT as a descriptor to poll or read, blocked in the calling
// thread and in the threads it starts afterwards; SIGPIPE ignored. -1 when it
// can't be had.
int StopSignals();

} // namespace tobjservice

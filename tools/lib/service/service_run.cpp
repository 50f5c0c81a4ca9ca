// Readiness and stop signals of a service.
#include "service/service_run.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "service/run_files.h"
#include "service/version.h"

namespace tobjservice {
namespace {

// Closes the descriptor after its one line, so it can be used only once; callers check first that
// it isn't negative.
void Say(int ready_fd, const std::string &line) {
    const std::string text = line + "\n";
    if (write(ready_fd, text.data(), text.size()) < 0)
        std::perror("readiness");
    close(ready_fd);
}

} // namespace

void TellReady(int ready_fd, const std::string &words) {
    // Under systemd (Type=notify) the manager is told as well; without
    // NOTIFY_SOCKET this does nothing.
    sd_notifyf(0, "READY=1\nSTATUS=ready %s", words.c_str());
    if (ready_fd >= 0) {
        Say(ready_fd, "ready " + words);
        return;
    }
    std::printf("ready %s\n", words.c_str());
    // Standard output is fully buffered when it is a pipe or a file, so without the flush the word
    // could sit unseen while the service runs.
    std::fflush(stdout);
}

void TellError(int ready_fd, const std::string &why) {
    sd_notifyf(0, "STATUS=cannot start: %s", why.c_str());
    if (ready_fd >= 0)
        Say(ready_fd, "error " + why);
}

void TellStopping() {
    // The 1 removes NOTIFY_SOCKET from the environment, so later notifications do nothing; this
    // must be the last one. The other calls pass 0 to keep it.
    sd_notify(1, "STOPPING=1");
}

int StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Unblocked, the signals would end the process by default instead of waiting to be read from
    // the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    // Writing to a closed pipe or socket then fails with EPIPE instead of killing the service.
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool BeginService(const CommonOptions &options, ServiceLog &log, Begun *begun, std::string *why) {
    std::error_code ec;
    // Started in "/srv", a machine of "./a/../node" becomes "/srv/node". Symbolic links are not
    // resolved.
    begun->root = std::filesystem::absolute(options.machine, ec).lexically_normal().string();
    setenv("TOBJ_MACHINE", begun->root.c_str(), 1);
    // Tested before anything is created, so a mistyped root gets no log folder.
    if (!std::filesystem::exists(begun->root + "/machine.db", ec)) {
        *why = "no node at " + begun->root;
        return false;
    }
    mkdir((begun->root + "/log").c_str(), 0755);
    // Opened before the signals and the lock, so that a refusal by either still reaches the log.
    if (!log.Open(LogFilePath(begun->root, log.program()), options.log_limit, why))
        return false;
    begun->stop_fd = StopSignals();
    if (begun->stop_fd < 0) {
        *why = "cannot watch for signals";
        return false;
    }
    return LockService(begun->root, log.program(), &begun->lock_fd, why);
}

int RefuseStart(ServiceLog &log, int ready_fd, const std::string &why) {
    // Standard error gets the one line below, not the log's echo as well.
    const bool echo = log.echo();
    // If the log was never opened, the line below is dropped and the reason goes out only through
    // the calls after it.
    log.Echo(false);
    log.Line("cannot start: " + why);
    log.Echo(echo);
    TellError(ready_fd, why);
    std::fprintf(stderr, "%s: %s\n", log.program().c_str(), why.c_str());
    return 1;
}

bool StartOrRefuse(const CommonOptions &options, ServiceLog &log, Begun *begun) {
    log.Echo(options.ready_fd < 0);
    std::string why;
    if (BeginService(options, log, begun, &why))
        return true;
    RefuseStart(log, options.ready_fd, why);
    return false;
}

void AddCommonOptions(CLI::App &app, CommonOptions *options, const std::string &ready_words) {
    AddVersionFlag(app);
    // Set before parsing, so --machine on the command line overrides the environment.
    if (const char *env = std::getenv("TOBJ_MACHINE"))
        options->machine = env;
    app.add_option("--machine", options->machine, "Machine root (node); default: TOBJ_MACHINE")
        ->type_name("DIR");
    app.add_option("--ready-fd", options->ready_fd,
                   "Descriptor on which to say \"ready " + ready_words +
                       "\" once serving, or why not (default: standard output)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--log-limit", options->log_limit,
                   "Bytes of the log file before it is moved to <log>.1 and begun afresh "
                   "(default " + std::to_string(kDefaultLogLimit) + ")")
        ->check(CLI::Range(kMinLogLimit, size_t{1} << 40));
}

int ParseCommandLine(CLI::App &app, const CommonOptions &options, int argc, char **argv,
                     const std::function<manpage::Page()> &page) {
    // Comes before parsing, so the page can be printed without a machine root.
    if (manpage::AsksForPage(argc, argv)) {
        std::fputs(manpage::Roff(page()).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // A wrong command line is exit status 2, as for the other tools.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // Checked only after parsing, so --help and --version work without a root.
    if (options.machine.empty()) {
        std::fprintf(stderr, "%s: no machine root: give --machine DIR or set TOBJ_MACHINE\n",
                     app.get_name().c_str());
        return 2;
    }
    return -1;
}

} // namespace tobjservice

// Readiness and stop signals of a service.
#include "service/service_run.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

namespace tobjservice {
namespace {

// Closes the descriptor after one line, so a starter gets either "ready" or "error", once;
// ready_fd must not be used again.
void Say(int ready_fd, const std::string &line) {
    const std::string text = line + "\n";
    if (write(ready_fd, text.data(), text.size()) < 0)
        std::perror("readiness");
    close(ready_fd);
}

} // namespace

void TellReady(int ready_fd, const std::string &words) {
    if (ready_fd >= 0) {
        Say(ready_fd, "ready " + words);
        return;
    }
    std::printf("ready %s\n", words.c_str());
    // Standard output is buffered when it is a pipe or file, so without the flush the word could
    // wait there while the service runs.
    std::fflush(stdout);
}

void TellError(int ready_fd, const std::string &why) {
    if (ready_fd >= 0)
        Say(ready_fd, "error " + why);
}

int StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocking comes first: an unblocked SIGTERM would take its default action and end the process
    // instead of reaching the descriptor. Threads inherit the mask, so call this before starting
    // any.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    // Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace tobjservice

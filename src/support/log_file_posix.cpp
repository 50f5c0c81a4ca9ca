// The log file on the platform layer: one descriptor opened for appending and
// kept from line to line, each line one write(). Before each line the path is
// looked up again: when it no longer names the open file (the file was moved
// or deleted meanwhile, or another took its place), the path is opened anew,
// so the line lands where a freshly opened log would put it.
#include "support/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

namespace {

struct KeptLog {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t pid = 0;
    char path[4096] = {};
};

KeptLog g_log;

// A fork() while another thread writes a line must not leave the child's lock
// held: the lock is taken around the fork and given back on both sides.
void TakeLock() { pthread_mutex_lock(&g_log.lock); }
void GiveLock() { pthread_mutex_unlock(&g_log.lock); }

void WatchForks() { pthread_atfork(TakeLock, GiveLock, GiveLock); }

bool StillNamesKeptFile(const char *path) {
    if (g_log.fd < 0 || g_log.pid != getpid() || strcmp(g_log.path, path) != 0)
        return false;
    struct stat st;
    return stat(path, &st) == 0 && st.st_dev == g_log.dev && st.st_ino == g_log.ino;
}

bool Reopen(const char *path) {
    // A descriptor inherited through fork() is the parent's too; the child
    // keeps its own.
    if (g_log.fd >= 0 && g_log.pid == getpid())
        close(g_log.fd);
    g_log.fd = -1;
    if (strlen(path) >= sizeof g_log.path)
        return false;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    g_log.fd = fd;
    g_log.dev = st.st_dev;
    g_log.ino = st.st_ino;
    g_log.pid = getpid();
    strcpy(g_log.path, path);
    return true;
}

} // namespace

bool AppendLogLine(const char *path, const char *line, size_t length) {
    static pthread_once_t watching = PTHREAD_ONCE_INIT;
    pthread_once(&watching, WatchForks);
    TakeLock();
    if (!StillNamesKeptFile(path) && !Reopen(path)) {
        GiveLock();
        return false;
    }
    // A line is written whole or, past a short count, in the rest that follows.
    while (length > 0) {
        const ssize_t wrote = write(g_log.fd, line, length);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        line += wrote;
        length -= static_cast<size_t>(wrote);
    }
    GiveLock();
    return true;
}

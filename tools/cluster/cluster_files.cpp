// The cluster folder's file formats, whole-file reads and atomic writes, and its lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "cluster/cluster_dir.h"
#include "tobjplat/node/hosts.h"

namespace tobjcluster {
namespace {

// Parses the text files of a cluster folder, reads and replaces its files whole, and locks the
// folder. The parsers and readers build their result aside and hand it over only when all of it is
// good, so on failure the caller's output is unchanged and *why holds the reason. None of these
// functions takes the lock itself: a caller that reads, edits and writes back must hold a
// FolderLock across all three steps. Error texts are built from errno, so they must be made before
// another system call can change it.
std::string ErrnoText(const std::string &what, const std::string &path) {
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

// Counting '\r' as blank lets files with CRLF line ends parse; '\n' is left out because lines are
// split before trimming.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Accepts 1 to 999999999 in one spelling only: "0", "07", "+7" and "" all fail. *id is set only on
// success.
bool ParseId(const std::string &text, unsigned *id) {
    // At most nine digits keeps the sum below within a 32-bit unsigned, so the loop needs no
    // overflow check.
    if (text.empty() || text.size() > 9 || text[0] == '0')
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    *id = value;
    return true;
}

std::string Trimmed(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && Blank(text[begin]))
        ++begin;
    while (end > begin && Blank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// A name for the temporary file beside `path`, unique to this process and call.
std::string TemporaryName(const std::string &path) {
    // The process id keeps two processes apart and the atomic counter keeps calls and threads
    // within one process apart.
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    // The temporary file has to be in the target's own directory, since rename can't move a file
    // across file systems. For "c/nodes" the first name is "c/.nodes.tmp.PID.0".
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "/." + file + ".tmp." + std::to_string(getpid()) + "." +
           std::to_string(counter++);
}

} // namespace

bool ValidNodeName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNodeNameLength)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-'))
            return false;
    return true;
}

bool ValidNodeAddress(std::string_view address) {
    uint32_t bytes = 0;
    if (!tobjplat::ParseDottedQuad(address, &bytes))
        return false;
    // Takes the first byte in memory as the first octet, so the value is used in network byte
    // order whatever the host's own order.
    const uint8_t first = reinterpret_cast<const uint8_t *>(&bytes)[0];
    return first != 0 && first < 224;
}

bool ParseNodeList(std::string_view text, std::vector<Node> *nodes, std::string *why) {
    std::vector<Node> parsed;
    // Only ids are held unique here; two lines with the same name or address under different ids
    // both parse.
    std::set<unsigned> ids;
    for (const tobjplat::FieldLine &line : tobjplat::SplitFieldLines(text)) {
        const std::vector<std::string> &fields = line.fields;
        const std::string where = "line " + std::to_string(line.line) + ": ";
        Node node;
        if (fields.size() != 3) {
            *why = where + "not NODEID NAME ADDRESS";
        } else if (!ParseId(fields[0], &node.id)) {
            *why = where + "bad node id " + fields[0];
        } else if (!ValidNodeName(fields[1])) {
            *why = where + "bad node name " + fields[1];
        } else if (!ValidNodeAddress(fields[2])) {
            *why = where + "bad address " + fields[2];
        } else if (!ids.insert(node.id).second) {
            *why = where + "node id " + fields[0] + " given twice";
        } else {
            node.name = fields[1];
            node.address = fields[2];
            parsed.push_back(std::move(node));
            continue;
        }
        // Reached from every failing branch above, as the good branch ends in continue; the first
        // bad line stops the parse.
        return false;
    }
    *nodes = std::move(parsed);
    return true;
}

std::string NodeListLine(const Node &node) {
    return std::to_string(node.id) + " " + node.name + " " + node.address + "\n";
}

bool ParseConf(std::string_view text, std::map<std::string, std::string> *settings,
               std::string *why) {
    std::map<std::string, std::string> parsed;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline. The npos case must be handled apart, because npos + 1
        // wraps to 0 and the loop would take the same text again forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        // A '#' starts a comment anywhere in the line, so a value can't contain one.
        line = line.substr(0, line.find('#'));
        if (Trimmed(line).empty())
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c". An empty value is
        // accepted, an empty key is not.
        const size_t equals = line.find('=');
        const std::string key = Trimmed(line.substr(0, equals));
        if (equals == std::string_view::npos || key.empty()) {
            *why = where + "not key=value";
            return false;
        }
        if (!parsed.emplace(key, Trimmed(line.substr(equals + 1))).second) {
            *why = where + key + " given twice";
            return false;
        }
    }
    *settings = std::move(parsed);
    return true;
}

bool AgentPort(const std::map<std::string, std::string> &settings, uint16_t *port,
               std::string *why) {
    const auto found = settings.find(kAgentPortSetting);
    if (found == settings.end()) {
        *port = kDefaultAgentPort;
        return true;
    }
    // The port goes through ParseId, so "0" and "080" are refused along with anything above 65535,
    // and the cast to 16 bits loses nothing.
    unsigned value = 0;
    if (!ParseId(found->second, &value) || value > 65535) {
        *why = std::string(kAgentPortSetting) + " is not a port number (1 to 65535): " +
               found->second;
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

bool ReadWholeFile(const std::string &path, std::string *text, std::string *why) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = ErrnoText("read", path);
        return false;
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        // A short read is no end of file; only 0 ends the loop, and a read broken off by a signal
        // is tried again.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            *why = ErrnoText("read", path);
            close(fd);
            return false;
        }
    }
    close(fd);
    *text = std::move(content);
    return true;
}

bool WriteFileAtomically(const std::string &path, std::string_view content, mode_t mode,
                         std::string *why) {
    const std::string temporary = TemporaryName(path);
    // O_EXCL refuses a name that already exists instead of writing into another file.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = ErrnoText("make", temporary);
        return false;
    }
    // Sets the exact mode, which the mode given to open would not do because the umask cuts it.
    bool ok = fchmod(fd, mode) == 0;
    for (size_t written = 0; ok && written < content.size();) {
        // write may take only part: if 4096 of 10000 bytes go out, the next round starts at byte
        // 4096.
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n > 0)
            written += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            ok = false;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on a
    // file with missing content.
    ok = ok && fsync(fd) == 0;
    if (!ok)
        *why = ErrnoText("write", temporary);
    // Closes in every case, but reports a close error only if nothing failed before, so *why keeps
    // the first cause.
    if (close(fd) != 0 && ok) {
        *why = ErrnoText("write", temporary);
        ok = false;
    }
    // Rename swaps the file in one step, so a reader opens either the whole old file or the whole
    // new one.
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        *why = ErrnoText("replace", path);
        ok = false;
    }
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

bool ReadKeyFile(const std::string &path, Key *key, std::string *why) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes, why))
        return false;
    // The size must match exactly, so even a trailing newline after the key makes the file
    // refused.
    if (bytes.size() != kKeyBytes) {
        *why = path + " holds " + std::to_string(bytes.size()) + " bytes, not a cluster key of " +
               std::to_string(kKeyBytes);
        return false;
    }
    std::memcpy(key->data(), bytes.data(), kKeyBytes);
    return true;
}

// Waits without limit for an exclusive lock; on failure fd_ is -1 and why_ tells the cause. The
// lock belongs to this open file, so a second FolderLock on the same folder in the same process
// waits for the first as well.
FolderLock::FolderLock(const std::string &dir) {
    const std::string path = dir + "/" + kLockFile;
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        why_ = ErrnoText("open the lock", path);
        return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            why_ = ErrnoText("lock", path);
            close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0)
        close(fd_); // also releases the lock
}

} // namespace tobjcluster

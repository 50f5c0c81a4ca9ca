/*
 * Keeps the list of what a cluster set-up made, in memory and, once Create or Load has set a path,
 * as lines of a text file. The adding methods build an Entry and its line and hand both to Add;
 * Load turns lines back into entries, and Rewrite writes the file anew when entries are dropped.
 * Remove undoes the list in a fixed order: processes, namespaces, links, then routes and loop
 * devices, and files and folders last. A process is known by its pid and start time together,
 * checked in /proc before a signal is sent.
 */
#include "testbed/record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "testbed/cluster_net.h"
#include "testbed/loop_device.h"

namespace testbed {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rewrite puts this header on the file whatever version was loaded, so a version 1 file becomes
// version 2 with its first rewrite.
constexpr const char *kHeader = "tobj-cluster-record 2";
// Records of tobj before the END field of processes: each ended by SIGTERM.
constexpr const char *kHeaderWithoutEnd = "tobj-cluster-record 1";
// EndProcesses may use both bounds one after the other, so it waits about 15 s at the longest.
constexpr auto kTermLimit = std::chrono::seconds(10);
constexpr auto kKillLimit = std::chrono::seconds(5);

// "S" and friends from /proc/PID/stat: the state and the fields after it.
bool StatFields(pid_t pid, char *state, unsigned long long *start) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    // The program name stands in parentheses and may itself hold blanks or ")", so fields are
    // counted from the last one: in "42 (a) b) S 1" the text at close + 2 starts with "S". A
    // process that is gone gives an empty line and so false.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    fields >> *state;
    // The start time is field 22; the state is field 3.
    for (int n = 4; n <= 22 && fields >> field; ++n)
        if (n == 22)
            *start = std::strtoull(field.c_str(), nullptr, 10);
    return true;
}

// The threads of process `pid`.
size_t Threads(pid_t pid) {
    // With the error code, a process that ends during the count stops the loop instead of
    // throwing.
    std::error_code ec;
    size_t count = 0;
    for (fs::directory_iterator t("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && t != end;
         t.increment(ec))
        ++count;
    return count;
}

// Whether the recorded process still runs: same start time, and not a zombie
// (a main thread that ended before the others is a zombie too, but its process
// runs on). A child of this process is reaped on the way.
bool StillRuns(const Record::Entry &p) {
    int status = 0;
    // For a pid that is not a child this fails and changes nothing. A child reaped here loses its
    // /proc entry, so the check below finds it gone.
    waitpid(p.pid, &status, WNOHANG);
    char state = 0;
    unsigned long long start = 0;
    return StatFields(p.pid, &state, &start) && start == p.start && (state != 'Z' || Threads(p.pid) > 1);
}

bool WaitAll(const std::vector<Record::Entry> &processes, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The list is looked at before the clock, so even a spent limit gets one full check. An
        // empty list is done at once.
        const bool any = std::any_of(processes.begin(), processes.end(), StillRuns);
        if (!any)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sends `signal`, or SIGKILL to those marked for it.
void Signal(const std::vector<Record::Entry> &processes, int signal) {
    // The start time is compared again just before each kill(), so a pid now held by another
    // process is skipped. The mark wins over `signal`: a marked process gets SIGKILL even in the
    // SIGTERM round.
    for (const Record::Entry &p : processes)
        if (StillRuns(p))
            kill(p.pid, p.kill ? SIGKILL : signal);
}

std::string Field(std::istringstream &in) {
    // A line that has run out gives an empty word, which Load's number conversions turn into 0.
    std::string word;
    in >> word;
    return word;
}

// The rest of the line after the fields read so far, without its first blank.
std::string Rest(std::istringstream &in) {
    std::string rest;
    std::getline(in, rest);
    // What is left starts with the separating blank: " /a b" gives "/a b". The empty case is kept
    // apart because substr(1) would throw on it.
    return rest.empty() ? rest : rest.substr(1);
}

std::string NodeLine(const RecordedNode &n) {
    // The "-" holds the place of an empty netns; without it Load would take the root for the
    // namespace. Only the root, being last, may hold blanks.
    return "node " + std::to_string(n.id) + " " + n.name + " " + n.address + " " +
           (n.netns.empty() ? "-" : n.netns) + " " + n.root;
}

std::string EntryLine(const Record::Entry &e) {
    // Load accepts just these two END words, so both places must change together.
    if (e.kind == "process")
        return "process " + std::to_string(e.pid) + " " + std::to_string(e.start) + (e.kill ? " kill " : " term ") +
               e.value;
    if (e.kind == "loop")
        return "loop " + e.value + " " + e.image;
    return e.kind + " " + e.value;
}

} // namespace

unsigned long long ProcessStart(pid_t pid) {
    char state = 0;
    unsigned long long start = 0;
    // A process that has already ended is recorded with 0, which does not match the start time of
    // a later process with the same pid.
    return StatFields(pid, &state, &start) ? start : 0;
}

bool OverItsImage(const Record::Entry &loop) {
    const std::string file = LoopBackingFile(loop.value);
    // The kernel adds " (deleted)" to the name of a removed file, so "/a/d.img" matches "/a/d.img
    // (deleted)" too. A device with no file behind it does not match.
    return !file.empty() && (file == loop.image || file == loop.image + " (deleted)");
}

void EndProcesses(const std::vector<Record::Entry> &processes) {
    // All are signalled before any wait, so the bound is shared by the whole list rather than
    // spent on each process in turn.
    Signal(processes, SIGTERM);
    if (WaitAll(processes, kTermLimit))
        return;
    Signal(processes, SIGKILL);
    WaitAll(processes, kKillLimit);
}

bool Record::Create(const std::string &path, std::string *why) {
    // O_EXCL makes an existing file an error, so another cluster's record is not overwritten.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string header = std::string(kHeader) + "\n";
    const bool written = write(fd, header.data(), header.size()) == ssize_t(header.size());
    close(fd);
    if (!written) {
        *why = "cannot write " + path;
        return false;
    }
    // Set only after the header is written: until then Add keeps entries in memory alone.
    path_ = path;
    return true;
}

bool Record::Load(const std::string &path, bool *absent, std::string *why) {
    std::error_code ec;
    *absent = !fs::exists(path, ec) && !ec;
    // path_ stays as it was, so loading an absent file does not make later entries go to it.
    if (*absent)
        return true;
    std::ifstream in(path);
    std::string line;
    // An empty or unreadable file leaves `line` empty, which matches neither header.
    const bool with_end = std::getline(in, line) && line == kHeader;
    if (!with_end && line != kHeaderWithoutEnd) {
        *why = path + " is not a cluster record (its first line is not '" + kHeader + "')";
        return false;
    }
    for (int number = 2; std::getline(in, line); ++number) {
        std::istringstream words(line);
        Entry e;
        e.kind = Field(words);
        if (e.kind == "process") {
            e.pid = static_cast<pid_t>(std::atol(Field(words).c_str()));
            e.start = std::strtoull(Field(words).c_str(), nullptr, 10);
            // In version 1 everything after the start time is WHAT: "process 7 900 my prog" gives
            // "my prog" and SIGTERM. In version 2 an unknown END word leaves the value empty, and
            // the check below refuses the line.
            const std::string end = with_end ? Field(words) : "term";
            e.kill = end == "kill";
            e.value = end == "kill" || end == "term" ? Rest(words) : "";
        } else if (e.kind == "node") {
            RecordedNode n;
            n.id = static_cast<unsigned>(std::atoi(Field(words).c_str()));
            n.name = Field(words);
            n.address = Field(words);
            n.netns = Field(words);
            n.netns = n.netns == "-" ? "" : n.netns;
            n.root = Rest(words);
            // atoi gives 0 for a word that is no number, so id 0 stands for a bad id.
            if (n.id == 0 || n.root.empty()) {
                *why = path + ", line " + std::to_string(number) + ": a node entry needs 'node ID NAME ADDRESS NETNS ROOT'";
                return false;
            }
            nodes_.push_back(n);
            // Nodes live in nodes_ alone and skip the check of kinds below.
            continue;
        } else if (e.kind == "loop") {
            e.value = Field(words);
            e.image = Rest(words);
            if (e.image.empty()) {
                *why = path + ", line " + std::to_string(number) + ": a loop entry needs 'loop DEVICE IMAGE'";
                return false;
            }
        } else {
            e.value = Rest(words);
        }
        static const char *kKinds[] = {"process", "netns", "link", "route", "loop", "file", "folder"};
        const bool known = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const char *k) {
                               return e.kind == k;
                           }) != std::end(kKinds);
        if (!known || e.value.empty() || (e.kind == "process" && e.pid <= 0)) {
            *why = path + ", line " + std::to_string(number) + ": not an entry of a cluster record";
            return false;
        }
        entries_.push_back(e);
    }
    path_ = path;
    return true;
}

void Record::Add(Entry entry, const std::string &line) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (entry.kind != "node")
        entries_.push_back(std::move(entry));
    if (path_.empty())
        return;
    // One write of a whole line, appended: a process killed meanwhile leaves
    // whole lines only.
    const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
        // Nothing better to do: the entry stays in memory for this process.
    }
    close(fd);
}

void Record::Process(pid_t pid, const std::string &what, bool kill_at_once) {
    if (pid <= 0)
        return; // kill() would take it for a process group
    Entry e{"process", what, pid, ProcessStart(pid), kill_at_once};
    // The line is built before the entry is moved from.
    const std::string line = EntryLine(e);
    Add(std::move(e), line);
}

void Record::Namespace(const std::string &name) { Add({"netns", name}, "netns " + name); }
void Record::Link(const std::string &name) { Add({"link", name}, "link " + name); }
void Record::Route(const std::string &holder) { Add({"route", holder}, "route " + holder); }
void Record::Loop(const std::string &device, const std::string &image) {
    Entry e{"loop", device};
    e.image = image;
    const std::string line = EntryLine(e);
    Add(std::move(e), line);
}

void Record::File(const std::string &path) { Add({"file", path}, "file " + path); }
void Record::Folder(const std::string &path) { Add({"folder", path}, "folder " + path); }

void Record::Node(const RecordedNode &node) {
    nodes_.push_back(node);
    // This entry is not stored: its kind only tells Add to write the line.
    Add({"node", node.name}, NodeLine(node));
}

void Record::ForgetProcess(pid_t pid) {
    const std::lock_guard<std::mutex> hold(lock_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [pid](const Entry &e) { return e.kind == "process" && e.pid == pid; }),
                   entries_.end());
    // Rewrite takes no lock itself; lock_ is held here already and must not be locked twice.
    Rewrite();
}

std::vector<RecordedNode> Record::nodes() const { return nodes_; }

bool Record::HoldsHostThings() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry &e) {
        return e.kind == "netns" || e.kind == "link" || e.kind == "route" || e.kind == "loop";
    });
}

void Record::Rewrite() {
    if (path_.empty())
        return;
    std::string text = std::string(kHeader) + "\n";
    for (const RecordedNode &n : nodes_)
        text += NodeLine(n) + "\n";
    for (const Entry &e : entries_)
        text += EntryLine(e) + "\n";
    // The new file stands beside the old one, so the rename stays on one file system and replaces
    // it in one step. The unnamed stream is closed at the end of its statement, before the rename.
    const std::string temporary = path_ + ".new";
    std::ofstream(temporary, std::ios::trunc) << text;
    std::error_code ec;
    fs::rename(temporary, path_, ec);
}

void Record::Remove(bool keep_files) {
    std::vector<Entry> processes;
    for (const Entry &e : entries_)
        if (e.kind == "process")
            processes.push_back(e);
    // Processes go first, as they may still be using the namespaces, devices and files removed
    // below.
    EndProcesses(processes);
    for (const Entry &p : processes)
        net::RemoveQbFiles(p.pid);
    std::string ignored;
    // Newest first: a bridge goes after the links on it.
    std::vector<std::string> namespaces, links;
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (e->kind == "netns")
            namespaces.push_back(e->value);
        else if (e->kind == "link")
            links.push_back(e->value);
    }
    net::RemoveNamespaces(namespaces);
    net::RemoveLinks(links);
    // Loop devices that could not be detached stay recorded, and so do the
    // files then (the record may be among them), for a later removal.
    std::vector<Entry> kept;
    // Walking backwards and inserting at the front keeps the recorded order. A device that is now
    // over another file is neither detached nor kept.
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (e->kind == "route")
            net::ReleaseRoute(e->value);
        else if (e->kind == "loop" && OverItsImage(*e) && !DetachLoopDevice(e->value, &ignored))
            kept.insert(kept.begin(), *e);
    }
    // Taken before files and folders join `kept`, so it speaks of loop devices only.
    const bool loops_left = !kept.empty();
    for (const Entry &e : entries_)
        if (e.kind == "file" || e.kind == "folder")
            kept.push_back(e);
    // Cleared before Rewrite, so a kept record lists no nodes.
    nodes_.clear();
    if ((keep_files || loops_left) && !kept.empty()) {
        entries_ = kept;
        Rewrite();
        return;
    }
    std::error_code ec;
    // Files, then the record, then folders, each newest first: an inner folder is gone before the
    // one around it is tried, and the record may lie in one of them.
    for (auto e = kept.rbegin(); e != kept.rend(); ++e)
        if (e->kind == "file")
            fs::remove_all(e->value, ec);
    if (!path_.empty())
        fs::remove(path_, ec);
    for (auto e = kept.rbegin(); e != kept.rend(); ++e)
        if (e->kind == "folder")
            fs::remove(e->value, ec); // only when empty: it may hold what others put there
    entries_.clear();
}

} // namespace testbed

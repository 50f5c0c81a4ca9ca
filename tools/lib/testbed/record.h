// What the set-up of a cluster on this host made, in the order it made it:
// processes, network namespaces, links, its hold on the nodes' unreachable
// route, loop devices, files and folders. Removal ends and removes exactly these, nothing
// else. Kept in memory, and also in a file as it grows when the cluster
// outlives its maker (`tobj cluster up` writes it, `down` reads it), so that a
// set-up cut short still leaves a true account of what it made.
//
// The file has one entry a line, "KIND FIELD..." (a path always last, so it may
// hold blanks), after the header line "tobj-cluster-record 2":
//   process PID START END WHAT  a process and its start time (/proc/PID/stat),
//                            so that a pid taken by another process later is
//                            never signalled; END "term" (SIGTERM, then SIGKILL
//                            after a bound) or "kill" (SIGKILL at once: a
//                            cluster member with nobody left to leave in
//                            order). Version 1 lines lack END: "term".
//   netns NAME, link NAME    a namespace, a host link (removed in reverse order)
//   route HOLDER             a hold on the unreachable route (cluster_net.h)
//   loop DEVICE IMAGE        a loop device over an image file, written as soon
//                            as it is attached, before anything uses it;
//                            detached only while it is still over that file
//                            (a device number is reused by whoever attaches next)
//   file PATH                a file or folder made whole: removed whole
//   folder PATH              a folder made to hold the others: removed if empty
//   node ID NAME ADDRESS NETNS ROOT   a node, for the commands run on it
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace testbed {

struct RecordedNode {
    unsigned id = 0;
    std::string name;
    std::string address;
    std::string netns; // "-" in the file for none
    std::string root;
};

class Record {
public:
    struct Entry {
        std::string kind;
        std::string value;            // name or path (a loop device's)
        pid_t pid = 0;                // process
        unsigned long long start = 0; // process
        bool kill = false;            // process: SIGKILL at once
        std::string image = {};       // loop device: the file behind it
    };

    // Starts the file at `path`, which must not exist yet; every entry from now
    // on is added to it. False with *why.
    bool Create(const std::string &path, std::string *why);
    // Reads the file at `path` (entries added later go to it too). *absent is
    // set when there is no such file (then the result is true and the record
    // empty). False with *why for a file that is not a record.
    bool Load(const std::string &path, bool *absent, std::string *why);

    // Each adds an entry (and its line, for a record with a file); safe to
    // call from several threads at once.
    void Process(pid_t pid, const std::string &what, bool kill_at_once = false);
    void Namespace(const std::string &name);
    void Link(const std::string &name);
    void Route(const std::string &holder);
    // `image` as the kernel names the file behind the device (LoopBackingFile).
    void Loop(const std::string &device, const std::string &image);
    void File(const std::string &path);
    void Folder(const std::string &path);
    void Node(const RecordedNode &node);
    // Drops the entry of a process that was ended otherwise.
    void ForgetProcess(pid_t pid);

    // Ends the processes (all at once, each by its END, then a bounded wait)
    // and every other process left in the namespaces, removes the namespaces
    // (all in one run of ip; the kernel frees their devices together), the
    // links (those the namespaces took along are waited for, bounded) and the
    // hold on the route, detaches the loop devices (one still held open
    // by another process goes at its last close), then removes the files and
    // folders unless `keep_files`. What is kept stays in the record (its file
    // rewritten); a record left empty removes its file. Safe to call again.
    void Remove(bool keep_files);

    const std::vector<Entry> &entries() const { return entries_; }
    std::vector<RecordedNode> nodes() const;
    // Whether it holds namespaces, links, a route or loop devices: what only
    // root removes (processes and files are their owner's to end and remove).
    bool HoldsHostThings() const;
    const std::string &path() const { return path_; }

private:
    void Add(Entry entry, const std::string &line);
    void Rewrite();

    std::mutex lock_; // of the entries and the file, for Add and ForgetProcess
    std::string path_;
    std::vector<Entry> entries_;
    std::vector<RecordedNode> nodes_;
};

// The start time of process `pid` in clock ticks since boot (field 22 of
// /proc/PID/stat); 0 when there is no such process.
unsigned long long ProcessStart(pid_t pid);

// Whether the recorded loop device is still over the recorded image (also
// when that file was removed meanwhile).
bool OverItsImage(const Record::Entry &loop);

// Ends each process whose start time is still the recorded one (SIGTERM, then
// SIGKILL for those still there after a bound; SIGKILL at once for those
// marked so); children of the caller are reaped, and a zombie counts as ended.
void EndProcesses(const std::vector<Record::Entry> &processes);

} // namespace testbed

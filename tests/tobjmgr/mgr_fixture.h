// Fixture of the service tests: a fresh node of the kit with one disk image of
// two raw logical drives, a real tobjmgr serving it (ended by its pid), pipe
// clients of this test process, the stamps written straight into the image,
// and a hold on the node's database that keeps a regeneration from finishing
// while the test lets clients arrive.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reply.h"
#include "testbed/process.h"

namespace mgrtest {

inline constexpr auto kLimit = std::chrono::seconds(20);

// A client of the service's pipe: its arrival (the open) and its reply apart.
class Client {
public:
    // "\\.\pipe\TOBJMgr", or the pipe of a node by its name, as the
    // library's notification reaches each node.
    explicit Client(std::string path = tobjmgr::kPipeName) : path_(std::move(path)) {}
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // WaitNamedPipeA with the server's default wait, then CreateFileA for
    // reading, as the library's notification does; false with the error.
    bool Open(DWORD *error = nullptr);
    // The reply, once it has come (polling, at most `limit`); nothing when the
    // service closed the connection without one, or gave none in time.
    std::optional<tobjmgr::Reply> Read(std::chrono::milliseconds limit = kLimit);
    bool closed_without_reply() const { return closed_without_reply_; }

private:
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool closed_without_reply_ = false;
};

// A write transaction on the node's database, from BEGIN IMMEDIATE until
// Release(): every change of the node waits for it (up to the platform's busy
// time-out), so a regeneration that has a link to make cannot finish.
class DatabaseHold {
public:
    explicit DatabaseHold(const std::string &root);
    ~DatabaseHold() { Release(); }
    DatabaseHold(const DatabaseHold &) = delete;
    DatabaseHold &operator=(const DatabaseHold &) = delete;
    bool held() const { return held_; }
    void Release();

private:
    sqlite3 *db_ = nullptr;
    bool held_ = false;
};

class MgrTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts tobjmgr in the foreground of this test, and waits for its word of
    // readiness and the end of its first regeneration.
    void StartService(const std::vector<std::string> &options = {});
    // SIGTERM, then its exit status (-1 when it had to be killed).
    int StopService();
    int service_pid() const { return service_ ? service_->pid() : -1; }

    // Holds the node's database and lets `first` arrive: true once the
    // regeneration that answers it has started; it cannot finish until
    // ReleaseDatabase(), since it has a link to make.
    bool HoldRegenerationFor(Client &first);
    void ReleaseDatabase() { hold_.reset(); }

    // Writes the link stamp `name` into the EBR of logical drive i (0 or 1).
    void Stamp(size_t drive, const std::string &name);
    // The device path of logical drive i on this node, "\Device\Harddisk0\PartitionN".
    std::string DevicePath(size_t drive) const;
    // The first target of DOS device `name`, "" when it is not defined.
    std::string Target(const std::string &name) const;

    // The service's log, and a bounded wait until it holds `text`.
    std::string ServiceLog() const;
    bool LogShows(const std::string &text) const;
    // The library's log of the service (<root>/bin/tobjmgr.log).
    std::string LibraryLog() const;

    // tobj (this build's) on this node.
    testbed::ProgramRun Tobj(const std::vector<std::string> &args) const;

    const std::string &root() const { return root_; }

private:
    std::string root_;
    std::string image_;
    std::vector<uint64_t> ebrs_;
    std::unique_ptr<testbed::BackgroundProgram> service_;
    std::unique_ptr<DatabaseHold> hold_;
};

} // namespace mgrtest

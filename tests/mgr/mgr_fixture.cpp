// The service tests' node, service, clients and database hold.
#include "mgr_fixture.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit/image.h"
#include "kit/node.h"
#include "tobjplat/node/machine.h"

namespace mgrtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(5);

// A file that does not exist reads as "", so a log can be polled before the service has created
// it.
std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

Client::~Client() {
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
}

// Meant for one call per client, since the handle is simply overwritten. *error is written only on
// failure; after a success it keeps the caller's value.
bool Client::Open(DWORD *error) {
    // This wait is what tells the two failures apart: ERROR_FILE_NOT_FOUND when no such pipe
    // exists, ERROR_SEM_TIMEOUT when it exists but no instance came free within the server's
    // default time.
    if (!WaitNamedPipeA(path_.c_str(), NMPWAIT_USE_DEFAULT_WAIT)) {
        if (error)
            *error = GetLastError();
        return false;
    }
    handle_ = CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE && error)
        *error = GetLastError();
    return handle_ != INVALID_HANDLE_VALUE;
}

std::optional<tobjmgr::Reply> Client::Read(std::chrono::milliseconds limit) {
    if (handle_ == INVALID_HANDLE_VALUE)
        return std::nullopt;
    // Peeked first, so that a service that never answers fails the test
    // instead of hanging it.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr)) {
            // Set only when the other end has closed. Running out of time also returns nothing but
            // leaves the flag false, so a caller can tell a closed connection from a silent one.
            closed_without_reply_ = GetLastError() == ERROR_BROKEN_PIPE;
            return std::nullopt;
        }
        if (available >= tobjmgr::kReplySize)
            break;
        // Checked after the peek, so even a limit of zero looks once for a reply that is already
        // there.
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
    std::array<uint8_t, tobjmgr::kReplySize> bytes{};
    DWORD read = 0;
    // The whole reply is known to be in the pipe by now, so this read does not block.
    if (!ReadFile(handle_, bytes.data(), bytes.size(), &read, nullptr) || read != bytes.size())
        return std::nullopt;
    return tobjmgr::Decode(bytes);
}

// A failure is not reported here but leaves held() false, which the caller has to check. SQLite
// may hand out a handle even when the open fails, and Release() closes that one too.
DatabaseHold::DatabaseHold(const std::string &root) {
    if (sqlite3_open((root + "/machine.db").c_str(), &db_) != SQLITE_OK)
        return;
    // Lets BEGIN IMMEDIATE wait up to 5 seconds for another writer to finish, where it would
    // otherwise fail at once.
    sqlite3_busy_timeout(db_, 5000);
    held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// May be called again, as the destructor does: both members are reset. The transaction wrote
// nothing, so rolling it back only gives up the lock.
void DatabaseHold::Release() {
    if (held_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    held_ = false;
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
}

void MgrTest::SetUp() {
    std::string why;
    ASSERT_TRUE(kit::MakeNode("mgr", &root_, &why)) << why;
    // 2048 sectors of 512 bytes, 1 MiB in all.
    kit::Image image(512, 2048);
    const std::vector<kit::Placed> placed = image.Standard({kit::Logical{6, 256}, kit::Logical{6, 256}}, 64, 64);
    // Kept in drive order, because Stamp() uses the drive number as the index into this list.
    for (const kit::Placed &p : placed)
        ebrs_.push_back(p.ebr);
    image_ = root_ + "/shared.img";
    image.Save(image_);
    tobjplat::DiskConfig disk;
    disk.path = image_;
    ASSERT_EQ(tobjplat::MachineAddDisk(&disk), ERROR_SUCCESS);
}

void MgrTest::TearDown() {
    // The hold goes first, so that no transaction is still open while the service is ended and the
    // node's directory removed.
    ReleaseDatabase();
    if (service_) {
        service_->Finish(std::chrono::seconds(0));
        service_.reset();
    }
    // One started by `tobj mgr start` is no child of this process.
    kit::EndProcessOfPidFile(root_ + "/run/tobjmgr.pid");
    // A failed test keeps its node, with logs and image, for inspection. The directory goes only
    // after the processes that write into it have been ended.
    if (!HasFailure() && !root_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    } else if (!root_.empty()) {
        std::printf("kept the node at %s\n", root_.c_str());
    }
    unsetenv("TOBJ_MACHINE");
}

void MgrTest::StartService(const std::vector<std::string> &options) {
    std::vector<std::string> argv = {TOBJMGR_PATH, "--machine", root_};
    argv.insert(argv.end(), options.begin(), options.end());
    service_ = std::make_unique<kit::BackgroundProgram>(argv);
    ASSERT_TRUE(service_->started());
    ASSERT_TRUE(service_->WaitForLine("ready \\\\.\\pipe\\TOBJMgr", kLimit))
        << service_->Finish(std::chrono::seconds(0)).err;
    // Regeneration 1 is over from here on, so a test's first connection is answered by number 2. A
    // failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(LogShows("regeneration 1: ")) << ServiceLog();
}

// Also -1 when StartService() was not called in this test.
int MgrTest::StopService() {
    if (!service_)
        return -1;
    kill(service_->pid(), SIGTERM);
    return service_->Finish(std::chrono::seconds(10)).code;
}

// A drive must be stamped before the call: without a link to make, the pass would not need the
// database and could finish. Failures are added by hand because ASSERT macros cannot be used in a
// function that returns a value.
bool MgrTest::HoldRegenerationFor(Client &first) {
    hold_ = std::make_unique<DatabaseHold>(root_);
    if (!hold_->held()) {
        ADD_FAILURE() << "cannot hold the node's database";
        return false;
    }
    DWORD error = 0;
    if (!first.Open(&error)) {
        ADD_FAILURE() << "the first client cannot open the pipe: error " << error;
        return false;
    }
    // Waiting for the start keeps later clients out of this pass. The whole log is searched, so an
    // earlier pass for one connection would match as well; call this before other clients connect.
    if (!LogShows("started for 1 connection")) {
        ADD_FAILURE() << "no regeneration started for it:\n" << ServiceLog();
        return false;
    }
    return true;
}

// The whole image is loaded and written back, so a stamp on the other drive survives. A drive
// other than 0 or 1 throws from at().
void MgrTest::Stamp(size_t drive, const std::string &name) {
    kit::Image image = kit::Image::Load(image_);
    image.SetStamp(ebrs_.at(drive), name);
    image.Save(image_);
}

std::string MgrTest::DevicePath(size_t drive) const {
    // Drives count from 0 and partitions from 1: drive 1 is \Device\Harddisk0\Partition2.
    return "\\Device\\Harddisk0\\Partition" + std::to_string(drive + 1);
}

std::string MgrTest::Target(const std::string &name) const {
    std::vector<char> targets(1 << 16);
    if (QueryDosDeviceA(name.c_str(), targets.data(), static_cast<DWORD>(targets.size())) == 0)
        return "";
    // The call fills in a list of NUL-terminated strings; converting from the char pointer stops
    // at the first NUL and so yields the first target.
    return targets.data();
}

std::string MgrTest::ServiceLog() const { return ReadText(root_ + "/log/tobjmgr.log"); }

bool MgrTest::LogShows(const std::string &text) const {
    const auto deadline = Clock::now() + kLimit;
    // The log is read afresh on each round. Texts such as "regeneration 1: " include the colon so
    // that they do not match regeneration 10 or later.
    while (ServiceLog().find(text) == std::string::npos) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

std::string MgrTest::LibraryLog() const { return ReadText(root_ + "/bin/tobjmgr.log"); }

kit::ProgramRun MgrTest::Tobj(const std::vector<std::string> &args) const {
    std::vector<std::string> argv = {TOBJ_PATH, "--machine", root_};
    argv.insert(argv.end(), args.begin(), args.end());
    return kit::RunProgram(argv);
}

} // namespace mgrtest

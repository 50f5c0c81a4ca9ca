// tobjmgr as a node runs it: regenerations on connections, folding of the
// connections that come during one, and its start and stop.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "idle_clients.h"
#include "kit/cluster.h"
#include "kit/notify_socket.h"
#include "mgr_fixture.h"

namespace mgrtest {
namespace {

using Service = MgrTest;
using tobjmgr::Status;

TEST_F(Service, AConnectionMakesTheLinkOfAStampWrittenBeforeIt) {
    StartService();
    Stamp(0, "ALPHA");
    EXPECT_EQ(Target("ALPHA"), "");
    Client client;
    ASSERT_TRUE(client.Open());
    const std::optional<tobjmgr::Reply> reply = client.Read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, Status::kRegenerated);
    EXPECT_EQ(reply->number, 2u);
    EXPECT_EQ(Target("ALPHA"), DevicePath(0));
    EXPECT_NE(LibraryLog().find("Created Link:ALPHA Device:" + DevicePath(0)), std::string::npos)
        << LibraryLog();
    EXPECT_TRUE(LogShows("regeneration 2: 1 disk, 1 stamped partition; answered 1 connection"))
        << ServiceLog();
}

// Connects `count` more clients of the pipe, each of which must get through.
void OpenClients(size_t count, std::vector<std::unique_ptr<Client>> *clients) {
    for (size_t i = 0; i < count; ++i) {
        clients->push_back(std::make_unique<Client>());
        DWORD error = 0;
        ASSERT_TRUE(clients->back()->Open(&error)) << "client " << i << ": error " << error;
    }
}

TEST_F(Service, ABurstDuringARegenerationIsFoldedAndNoneIsLost) {
    constexpr size_t kBurst = 8;
    StartService();
    Stamp(0, "BURST");
    Client first;
    ASSERT_TRUE(HoldRegenerationFor(first));
    std::vector<std::unique_ptr<Client>> burst;
    ASSERT_NO_FATAL_FAILURE(OpenClients(kBurst, &burst));
    ReleaseDatabase();

    const std::optional<tobjmgr::Reply> answer = first.Read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->number, 2u);
    std::set<uint64_t> passes;
    for (size_t i = 0; i < kBurst; ++i) {
        const std::optional<tobjmgr::Reply> reply = burst[i]->Read();
        ASSERT_TRUE(reply.has_value()) << "client " << i << " of the burst got no reply";
        EXPECT_EQ(reply->status, Status::kRegenerated);
        EXPECT_GT(reply->number, 2u) << "answered by the regeneration it arrived during";
        passes.insert(reply->number);
    }
    // The first connection's pass and those of the burst.
    EXPECT_GE(passes.size() + 1, 2u);
    EXPECT_LT(passes.size() + 1, kBurst);
    EXPECT_EQ(Target("BURST"), DevicePath(0));
}

TEST_F(Service, AConnectionDuringARegenerationSeesTheStateAfterItsArrival) {
    StartService();
    Stamp(0, "EARLY");
    Client during;
    ASSERT_TRUE(HoldRegenerationFor(during));
    // The regeneration under way has read the disks, or may still do so; the
    // next connection's change comes after its start either way.
    Stamp(1, "LATE");
    Client after;
    ASSERT_TRUE(after.Open());
    ReleaseDatabase();
    const std::optional<tobjmgr::Reply> first = during.Read();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->number, 2u);
    const std::optional<tobjmgr::Reply> second = after.Read();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->number, 3u);
    EXPECT_EQ(Target("LATE"), DevicePath(1)) << "the link of a stamp written before the arrival";
    EXPECT_EQ(Target("EARLY"), DevicePath(0));
}

TEST_F(Service, BeyondItsBoundAClientWaitsTheDefaultTimeOutOnly) {
    StartService({"--instances", "1", "--pipe-timeout", "300"});
    Stamp(0, "ONE");
    Client holder;
    ASSERT_TRUE(HoldRegenerationFor(holder));
    // The listener's next instance takes one more, and holds it at the bound.
    Client held;
    DWORD error = 0;
    ASSERT_TRUE(held.Open(&error)) << "error " << error;
    Client beyond;
    EXPECT_FALSE(beyond.Open(&error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SEM_TIMEOUT)) << "no instance is free";
    ReleaseDatabase();
    std::optional<tobjmgr::Reply> reply = holder.Read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->number, 2u);
    reply = held.Read();
    ASSERT_TRUE(reply.has_value()) << "held at the bound, answered once there was room";
    EXPECT_EQ(reply->number, 3u);
    Client next;
    ASSERT_TRUE(next.Open(&error)) << "error " << error;
    EXPECT_TRUE(next.Read().has_value());
}

// A stamp written while nobody tells the service: the resync interval brings
// its link in all the same.
TEST_F(Service, AfterTheResyncIntervalItRegeneratesWithoutAConnection) {
    StartService({"--resync-interval", "1"});
    Stamp(0, "MISSED");
    ASSERT_TRUE(LogShows("regeneration 2 started (no regeneration for 1 s)")) << ServiceLog();
    ASSERT_TRUE(LogShows("regeneration 2: 1 disk, 1 stamped partition; answered 0 connections"))
        << ServiceLog();
    EXPECT_EQ(Target("MISSED"), DevicePath(0));
    EXPECT_NE(ServiceLog().find("resync after 1 s without a regeneration"), std::string::npos)
        << ServiceLog();
}

// As many idle connections as the server keeps waiting for a hello, then a
// regeneration held while a burst arrives: every real client is served by a
// regeneration after its arrival, and the idle ones that made room for them
// were told the pipe is busy.
TEST_F(Service, IdleClientsOnThePipeDoNotStopARegeneration) {
    constexpr size_t kIdle = 64;
    constexpr size_t kBurst = 8;
    StartService();
    Stamp(0, "IDLE");
    const IdleClients idle(root(), "tobjmgr", kIdle);
    ASSERT_EQ(idle.connected(), kIdle);
    Client first;
    ASSERT_TRUE(HoldRegenerationFor(first));
    std::vector<std::unique_ptr<Client>> burst;
    ASSERT_NO_FATAL_FAILURE(OpenClients(kBurst, &burst));
    ReleaseDatabase();
    const std::optional<tobjmgr::Reply> reply = first.Read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, Status::kRegenerated);
    EXPECT_EQ(reply->number, 2u);
    for (size_t i = 0; i < kBurst; ++i) {
        const std::optional<tobjmgr::Reply> later = burst[i]->Read();
        ASSERT_TRUE(later.has_value()) << "client " << i << " of the burst got no reply";
        EXPECT_GT(later->number, 2u);
    }
    EXPECT_EQ(Target("IDLE"), DevicePath(0));
    // The first real connection took the room of the idle one that had
    // waited longest; the others found room left by real ones answered.
    size_t busy = 0;
    for (const uint32_t status : idle.Answers()) {
        EXPECT_EQ(status, static_cast<uint32_t>(ERROR_PIPE_BUSY)) << "an idle client was told " << status;
        busy += status == ERROR_PIPE_BUSY ? 1 : 0;
    }
    EXPECT_GE(busy, 1u);
}

TEST_F(Service, SigtermAnswersOrClosesPendingClientsAndRemovesThePidFile) {
    StartService();
    const std::string pid_file = root() + "/run/tobjmgr.pid";
    long recorded = 0;
    std::ifstream(pid_file) >> recorded;
    EXPECT_EQ(recorded, service_pid());
    Stamp(0, "STOPPING");
    Client during;
    ASSERT_TRUE(HoldRegenerationFor(during));
    Client waiting;
    ASSERT_TRUE(waiting.Open());
    kill(service_pid(), SIGTERM);
    ASSERT_TRUE(LogShows("stopping on SIGTERM")) << ServiceLog();
    ReleaseDatabase();

    const std::optional<tobjmgr::Reply> answered = during.Read();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->status, Status::kRegenerated);
    EXPECT_EQ(answered->number, 2u);
    const std::optional<tobjmgr::Reply> told = waiting.Read();
    if (told.has_value())
        EXPECT_EQ(told->status, Status::kNotRegenerated);
    else
        EXPECT_TRUE(waiting.closed_without_reply()) << "neither answered nor closed";

    EXPECT_EQ(StopService(), 0);
    EXPECT_FALSE(std::filesystem::exists(pid_file));
    EXPECT_TRUE(LogShows("stopped after 2 regenerations")) << ServiceLog();
    DWORD error = 0;
    Client late;
    EXPECT_FALSE(late.Open(&error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the pipe is gone with it";
}

TEST_F(Service, StartsOnlyOnANodeThatHasNoneYet) {
    StartService();
    struct Case {
        std::vector<std::string> argv;
        int code;
        std::string error;
    };
    const std::string no_node = root() + "/nothing";
    std::filesystem::create_directories(no_node);
    const std::vector<Case> cases = {
        {{TOBJMGR_PATH, "--machine", root()}, 1,
         "tobjmgr: another tobjmgr serves this node (pid " + std::to_string(service_pid()) + ")"},
        {{TOBJMGR_PATH, "--machine", no_node}, 1, "tobjmgr: no node at " + no_node},
        {{TOBJMGR_PATH, "--machine", root(), "--instances", "0"}, 2, "--instances"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv.back());
        const testbed::ProgramRun run = testbed::RunProgram(c.argv);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    const testbed::ProgramRun bare = testbed::RunProgram({TOBJMGR_PATH}, "", {"TOBJ_MACHINE"});
    EXPECT_EQ(bare.code, 2);
    EXPECT_NE(bare.err.find("give --machine DIR or set TOBJ_MACHINE"), std::string::npos) << bare.err;
    // The running one still serves.
    Client client;
    ASSERT_TRUE(client.Open());
    EXPECT_TRUE(client.Read().has_value());
}

// A node whose membership is Corosync's takes the cluster-wide disk guard for
// each regeneration; with no Corosync to ask, none is made, the client is told
// so, and the registry's record of the last regeneration is not advanced.
TEST_F(Service, ARegenerationWithoutTheDiskGuardIsNotMadeAndSaysWhy) {
    const std::string quorumtool = testbed::FindProgram("corosync-quorumtool");
    if (!quorumtool.empty() &&
        testbed::RunProgram({quorumtool, "-s"}).err.find("Cannot initialize") == std::string::npos)
        GTEST_SKIP() << "a Corosync answers in this network namespace";
    for (const std::vector<std::string> &set :
         {std::vector<std::string>{"reg", "set", "HKLM\\SOFTWARE\\TARVEX\\OSD", "CMDLL", "/none.so"},
          {"reg", "set", "HKLM\\SOFTWARE\\tobjplat\\ClusterManager", "Source", "corosync"}})
        ASSERT_EQ(Tobj(set).code, 0);
    StartService();
    Stamp(0, "GUARDED");
    Client client;
    ASSERT_TRUE(client.Open());
    const std::optional<tobjmgr::Reply> reply = client.Read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, Status::kNotRegenerated);
    EXPECT_EQ(reply->number, 2u);
    EXPECT_EQ(Target("GUARDED"), "");
    EXPECT_TRUE(LogShows("regeneration 2: not made: the cluster-wide disk guard (Corosync) could not be "
                         "taken: Corosync is not running on this node; answered 1 connection"))
        << ServiceLog();
    const testbed::ProgramRun record = Tobj({"reg", "get", "HKLM\\SOFTWARE\\tobjplat\\LinkManager", "Regenerations"});
    EXPECT_NE(record.code, 0) << "no regeneration was made to record: " << record.out;
}

// As systemd runs it (Type=notify): READY=1 once it serves, the reason of a
// refused start as its status, STOPPING=1 on SIGTERM.
TEST_F(Service, TellsSystemdWhenItServesWhyItDoesNotAndWhenItStops) {
    kit::NotifySocket systemd;
    ASSERT_TRUE(systemd.open());
    const kit::NotifySocketInEnvironment notify(systemd);
    StartService();
    const std::string ready = systemd.WaitFor("READY=1", kLimit);
    EXPECT_NE(ready.find("STATUS=ready \\\\.\\pipe\\TOBJMgr 16 5000"), std::string::npos) << ready;

    const testbed::ProgramRun second = testbed::RunProgram({TOBJMGR_PATH, "--machine", root()});
    EXPECT_EQ(second.code, 1);
    const std::string refused = systemd.WaitFor(
        "STATUS=cannot start: another tobjmgr serves this node (pid " + std::to_string(service_pid()) + ")",
        kLimit);
    EXPECT_NE(refused, "");
    EXPECT_EQ(refused.find("READY=1"), std::string::npos) << refused;

    EXPECT_EQ(StopService(), 0);
    EXPECT_NE(systemd.WaitFor("STOPPING=1", kLimit), "");
}

} // namespace
} // namespace mgrtest

// scripts/quickstart.sh as an ordinary user (as root the test gives root up):
// with the packages there it needs no sudo and no /usr/sbin, makes and names
// its sample disk with tobj alone, and removes its files or says where they
// are; with a package missing and no sudo it says what to install.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kit/cluster.h"
#include "kit/temp_dir.h"
#include "tool_test.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// The programs are those of this build: its folder holds bin/tobj.
const std::string kBuildDir = fs::path(TOBJ_PATH).parent_path().parent_path().string();
const std::string kScripts = std::string(TOBJ_SOURCE_DIR) + "/scripts";

class Quickstart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(base_.path().empty());
        fs::permissions(base_.path(), fs::perms::all);
        if (geteuid() == 0) {
            user_ = {testbed::FindProgram("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"};
            if (user_[0].empty())
                GTEST_SKIP() << "setpriv is not installed: no way to give root up";
        }
    }

    // `script` with `args` as the ordinary user, in a bare environment whose
    // PATH is an ordinary user's (no sbin), `path_front` in front of it.
    testbed::ProgramRun RunScript(const std::string &script, const std::vector<std::string> &args,
                              const std::string &path_front = "") {
        std::vector<std::string> argv = user_;
        argv.insert(argv.end(), {"/usr/bin/env", "-i",
                                 "PATH=" + path_front + "/usr/local/bin:/usr/bin:/bin",
                                 "HOME=" + base_.path(), "TMPDIR=" + base_.path(), "/bin/bash",
                                 kScripts + "/" + script});
        argv.insert(argv.end(), args.begin(), args.end());
        return testbed::RunProgram(argv, "", {}, std::chrono::seconds(kToolTimeLimitSeconds));
    }

    // The quick start's folder, named in its first line about it.
    static std::string WorkOf(const std::string &out) {
        const std::string said = "quickstart: files in ";
        const size_t at = out.find(said);
        if (at == std::string::npos)
            return "";
        const size_t from = at + said.size();
        return out.substr(from, out.find('\n', from) - from);
    }

    kit::TempDir base_{"tobjquick"};
    std::vector<std::string> user_;
};

TEST_F(Quickstart, AnOrdinaryUserSeesTheNamedSampleDiskAndNoFileIsLeft) {
    const testbed::ProgramRun run = RunScript("quickstart.sh", {"--build-dir", kBuildDir, "--no-build", "--no-demo"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("deps: every package of 'main' is installed", 0), 0u) << run.out;
    const std::string work = WorkOf(run.out);
    ASSERT_EQ(work.rfind(base_.path() + "/tobj-quickstart-", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("PhysicalDrive0  0     1     2097152   16777216  \\Device\\Harddisk0\\Partition1  "
                           "yes       sample-data\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("PhysicalDrive0 (disk 0), signature 0x"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("sample-data     no      \\Device\\Harddisk0\\Partition1\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("quickstart: its files in " + work + " are removed\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_empty(base_.path())) << "left behind in " << base_.path();
}

TEST_F(Quickstart, KeptFilesAreWhereItSays) {
    const testbed::ProgramRun run =
        RunScript("quickstart.sh", {"--build-dir", kBuildDir, "--no-build", "--no-demo", "--keep"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string work = WorkOf(run.out);
    EXPECT_NE(run.out.find("quickstart: its files are kept in " + work + " (remove them with: rm -r " + work +
                           ")\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_regular_file(work + "/shared-disk.img")) << work;
    EXPECT_TRUE(fs::is_regular_file(work + "/node/machine.db")) << work;
}

TEST_F(Quickstart, AMissingPackageWithoutSudoIsNamedWithItsInstallCommand) {
    if (!testbed::FindProgram("sudo").empty())
        GTEST_SKIP() << "sudo is installed: the script would ask it to install the package";
    // A dpkg-query that finds every package but corosync.
    const std::string fake = base_.path() + "/fake";
    fs::create_directory(fake);
    std::ofstream(fake + "/dpkg-query")
        << "#!/bin/sh\n"
           "for a; do [ \"$a\" = corosync ] && exit 1; done\n"
           "exec /usr/bin/dpkg-query \"$@\"\n";
    fs::permissions(fake, fs::perms::all);
    fs::permissions(fake + "/dpkg-query", fs::perms::all);
    const testbed::ProgramRun run = RunScript("quickstart.sh", {"--no-demo"}, fake + ":");
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "deps: missing for 'main': corosync\n");
    EXPECT_EQ(run.err, "deps: not root and no sudo: install them as root with\n"
                       "  apt-get update &&\n"
                       "  apt-get install corosync\n");
}

} // namespace
} // namespace tooltest

#include "tool_test.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kit/temp_file.h"

namespace tooltest {
namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ToolRun Tobj(const std::vector<std::string> &args, bool keep_env) {
    kit::TempFile out("tobj-out"), err("tobj-err");
    std::vector<std::string> argv = {TOBJ_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (std::string &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        if (!keep_env)
            unsetenv("TOBJ_MACHINE");
        const int in_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out.path().c_str(), O_WRONLY | O_TRUNC);
        const int err_fd = open(err.path().c_str(), O_WRONLY | O_TRUNC);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
            dup2(err_fd, 2) < 0)
            _exit(126);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    run.out = ReadAll(out.path());
    run.err = ReadAll(err.path());
    return run;
}

nlohmann::ordered_json ParseJson(const ToolRun &run) {
    const auto doc = nlohmann::ordered_json::parse(run.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not one JSON document:\n" << run.out << run.err;
    return doc.is_discarded() ? nlohmann::ordered_json() : doc;
}

void ToolTest::SetUp() {
    kit::MachineTest::SetUp();
    if (HasFatalFailure())
        return;
    const ToolRun init = Tobj({"machine", "init"});
    ASSERT_EQ(init.code, 0) << init.out << init.err;
}

std::string ToolTest::SfdiskImage(const std::string &name, const std::string &script,
                                  uint64_t bytes) {
    const std::string path = ImagePath(name);
    std::ofstream(path, std::ios::binary).close();
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
    EXPECT_TRUE(kit::RunSfdisk(path, script)) << name;
    return path;
}

std::string ToolTest::AddWithTool(const kit::Image &image, const std::string &name, int number) {
    const std::string path = ImagePath(name);
    image.Save(path);
    return AddFileWithTool(path, number, image.sector_size());
}

std::string ToolTest::AddFileWithTool(const std::string &path, int number, uint32_t sector_size) {
    std::vector<std::string> args = {"machine", "add-disk", "--sector-size",
                                     std::to_string(sector_size)};
    if (number >= 0)
        args.insert(args.end(), {"--number", std::to_string(number)});
    args.push_back(path);
    const ToolRun run = Tobj(args);
    EXPECT_EQ(run.code, 0) << run.err;
    std::string name = run.out;
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

} // namespace tooltest

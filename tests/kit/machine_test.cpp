// Per-test node: a fresh machine root, the test program linked into its bin/,
// and the fault switch cleared around the test.
#include "kit/machine_test.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "kit/node.h"
#include "testing/fault.h"
#include "tobjplat/node/machine.h"

namespace kit {

// A fault still armed could hit the making of the node, hence the first Clear(); the second one
// lets the test body start with none. MakeNode sets root_ as soon as the folder exists, so
// TearDown can deal with a node that was only half made.
void MachineTest::SetUp() {
    tobjplat::fault::Clear();
    std::string why;
    ASSERT_TRUE(MakeNode("tobj-node", &root_, &why)) << why;
    tobjplat::fault::Clear();
}

void MachineTest::TearDown() {
    tobjplat::fault::Clear();
    // No folder was made, and MakeNode sets TOBJ_MACHINE only after making it, so there is nothing
    // to undo.
    if (root_.empty())
        return;
    if (HasFailure()) {
        std::printf("kit: machine root of the failed test kept at %s\n", root_.c_str());
    } else {
        // With an error code, a folder that can't be removed doesn't throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    unsetenv("TOBJ_MACHINE");
}

std::string MachineTest::ImagePath(const std::string &name) const { return root_ + "/" + name; }

int MachineTest::AddDisk(const Image &image, const std::string &name, int number) {
    const std::string path = ImagePath(name);
    image.Save(path);
    return AddDiskFile(path, image.sector_size(), number);
}

int MachineTest::AddDiskFile(const std::string &path, uint32_t sector_size, int number) {
    tobjplat::DiskConfig config;
    config.number = number;
    config.path = path;
    config.sector_size = sector_size;
    std::string why;
    const DWORD error = tobjplat::MachineAddDisk(&config, &why);
    if (error != ERROR_SUCCESS) {
        ADD_FAILURE() << "MachineAddDisk(" << path << ") failed with error " << error << ": " << why;
        return -1;
    }
    // Read back from the config, not from the argument: a `number` of -1 asks for a free one, and
    // the call puts its choice there.
    return config.number;
}

std::vector<int> MachineTest::AddDisks(const Image &image, const std::string &stem, int count) {
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i) {
        const int number = AddDisk(image, stem + std::to_string(i) + ".img");
        // AddDiskFile has already recorded the failure. The list then holds just the disks added
        // before it, fewer than `count`.
        if (number < 0)
            break;
        numbers.push_back(number);
    }
    return numbers;
}

LogReader MachineTest::Log() const {
    const std::string program = std::filesystem::path(RunningExecutable()).filename().string();
    return LogReader(root_ + "/bin/" + program + ".log");
}

} // namespace kit

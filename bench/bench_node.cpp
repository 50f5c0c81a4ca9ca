/*
 * Builds a node folder holding numbered disk images, selects it through the environment, and
 * deletes it on destruction.
 */
#include "bench_node.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "kit/node.h"
#include "tobjplat/node/machine.h"

namespace bench {

BenchNode::BenchNode(const std::string &stem, int disks,
                     const std::function<kit::Image(int)> &image_of) {
    std::string why;
    ok_ = kit::MakeNode(stem, &root_, &why);
    // The first disk that fails ends the loop with ok_ false.
    for (int i = 0; ok_ && i < disks; ++i) {
        tobjplat::DiskConfig config;
        config.number = i;
        config.path = root_ + "/disk" + std::to_string(i) + ".img";
        image_of(i).Save(config.path);
        ok_ = tobjplat::MachineAddDisk(&config) == ERROR_SUCCESS;
    }
}

BenchNode::~BenchNode() {
    // With an error_code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    if (!root_.empty())
        std::filesystem::remove_all(root_, ec);
}

// The final 1 overwrites a root set earlier.
void BenchNode::Use() const { setenv("TOBJ_MACHINE", root_.c_str(), 1); }

} // namespace bench

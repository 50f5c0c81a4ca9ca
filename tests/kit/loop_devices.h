// The loop devices (testbed/loop_device.h) that one test attaches, and a
// link put in place of a disk's path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "testbed/loop_device.h"

namespace kit {

// The loop devices of one test, each detached by its path with the object.
class LoopDevices {
public:
    // Attaches a loop device of `sector_size`-byte sectors over the file
    // `image`; gives its path, or "" after failing the test.
    std::string Attach(const std::string &image, uint32_t sector_size = 512,
                       testbed::LoopAccess access = testbed::LoopAccess::ReadWrite) {
        loops_.push_back(std::make_unique<testbed::LoopDevice>(image, sector_size, access));
        EXPECT_TRUE(loops_.back()->ok()) << loops_.back()->why();
        return loops_.back()->path();
    }
    // The same over `image` saved at `path` first.
    std::string Attach(const diskimage::Image &image, const std::string &path,
                       uint32_t sector_size = 512,
                       testbed::LoopAccess access = testbed::LoopAccess::ReadWrite) {
        EXPECT_TRUE(image.Save(path)) << path;
        return Attach(path, sector_size, access);
    }
    void DetachAll() { loops_.clear(); }

private:
    std::vector<std::unique_ptr<testbed::LoopDevice>> loops_;
};

// Makes `link` a symbolic link to `target`, in place of what was there (so a
// test can put another device behind a disk's path); gives `link`.
inline std::string Relink(const std::string &link, const std::string &target) {
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
    return link;
}

} // namespace kit

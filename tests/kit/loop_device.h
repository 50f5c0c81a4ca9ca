// Loop devices of the tests (testbed/loop_device.h) under the kit's names,
// and the set of them that one test attaches.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testbed/loop_device.h"
#include "kit/image.h"

namespace kit {

using testbed::CanAttachLoopDevices;
using testbed::LoopAccess;
using testbed::LoopBackingFile;
using testbed::LoopDevice;

// The loop devices of one test, each detached by its path with the object.
class LoopDevices {
public:
    // Attaches a loop device of `sector_size`-byte sectors over the file
    // `image`; gives its path, or "" after failing the test.
    std::string Attach(const std::string &image, uint32_t sector_size = 512,
                       LoopAccess access = LoopAccess::ReadWrite) {
        loops_.push_back(std::make_unique<LoopDevice>(image, sector_size, access));
        EXPECT_TRUE(loops_.back()->ok()) << loops_.back()->why();
        return loops_.back()->path();
    }
    // The same over `image` saved at `path` first.
    std::string Attach(const Image &image, const std::string &path, uint32_t sector_size = 512,
                       LoopAccess access = LoopAccess::ReadWrite) {
        EXPECT_TRUE(image.Save(path)) << path;
        return Attach(path, sector_size, access);
    }
    void DetachAll() { loops_.clear(); }

private:
    std::vector<std::unique_ptr<LoopDevice>> loops_;
};

// Makes `link` a symbolic link to `target`, in place of what was there (so a
// test can put another device behind a disk's path); gives `link`.
inline std::string Relink(const std::string &link, const std::string &target) {
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
    return link;
}

} // namespace kit

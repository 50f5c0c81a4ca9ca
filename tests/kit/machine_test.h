// Test fixture of the kit: each test gets a fresh node (machine root) in a
// temporary folder, TOBJ_MACHINE pointing at it, the test executable linked into
// <root>/bin so that the library's diagnostic log lands in <root>/bin/<exe>.log,
// and no fault armed before or after it.
//
// The log path is formed once per process, so each test case runs in its own
// process (gtest_discover_tests), and the fixture must be set up before the
// test's first library call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "kit/log_reader.h"

namespace kit {

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string &root() const { return root_; }
    // A path for a new image file inside the machine root.
    std::string ImagePath(const std::string &name) const;
    // Saves `image` as `name` and adds it to the node's disk table; gives the disk
    // number (the lowest free one unless `number` is given). Fails the test on error.
    int AddDisk(const diskimage::Image &image, const std::string &name, int number = -1);
    int AddDiskFile(const std::string &path, uint32_t sector_size = 512, int number = -1);
    // Adds `count` disks, each a copy of `image` saved as <stem><i>.img; gives
    // their numbers. Fails the test on error.
    std::vector<int> AddDisks(const diskimage::Image &image, const std::string &stem, int count);
    // The node's diagnostic log of this test process.
    LogReader Log() const;

private:
    std::string root_;
};

} // namespace kit

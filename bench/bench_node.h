// A node for a benchmark, in a temporary folder: the running program linked
// into it (so the library's log lands in its folder) and disks made by the
// benchmark; the folder goes with the object.
#pragma once

#include <functional>
#include <string>

#include "diskimage/image.h"

namespace bench {

class BenchNode {
public:
    // `disks` disks, disk i holding the image that image_of(i) gives.
    BenchNode(const std::string &stem, int disks, const std::function<diskimage::Image(int)> &image_of);
    ~BenchNode();
    BenchNode(const BenchNode &) = delete;
    BenchNode &operator=(const BenchNode &) = delete;

    bool ok() const { return ok_; }
    // Makes this node the one the calls work on.
    void Use() const;

private:
    std::string root_;
    bool ok_ = false;
};

} // namespace bench

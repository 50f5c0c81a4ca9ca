// A node of its own for a command that reads or lays out one disk without the
// administrator's node: a fresh machine root in the folder for temporary files
// holding that one disk as PhysicalDrive0, with tobj linked in so that the
// library's log of this run lands there. The root is removed again with the
// object, and TOBJ_MACHINE given back its old value.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

namespace tobj {

class ScratchNode {
public:
    ScratchNode() = default;
    ~ScratchNode();
    ScratchNode(const ScratchNode &) = delete;
    ScratchNode &operator=(const ScratchNode &) = delete;

    // Makes the node with `path` (an image file or a block device) as its disk
    // 0; false with *why set (one line) when it can't.
    bool Make(const std::string &path, uint32_t sector_size, std::string *why);
    // "PhysicalDrive0", and its Win32 path "\\.\PhysicalDrive0".
    static std::string DiskName();
    static std::string DiskPath();

private:
    std::string root_;
    std::string old_machine_;
    bool had_machine_ = false;
    bool entered_ = false;
};

} // namespace tobj

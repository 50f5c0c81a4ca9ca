/*
 * Sets up a throwaway node in a temporary folder, with one file or device as its disk 0, and
 * points TOBJ_MACHINE at it for the life of the object. Make does the steps in order and may stop
 * at any of them; the members record how far it got, and the destructor undoes just that much. The
 * variable belongs to the whole process, so other code here sees the scratch node meanwhile.
 */
#include "scratch_node.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "tobj.h"
#include "tobjplat/node/machine.h"

namespace tobj {

ScratchNode::~ScratchNode() {
    if (entered_) {
        if (had_machine_)
            setenv("TOBJ_MACHINE", old_machine_.c_str(), 1);
        else
            unsetenv("TOBJ_MACHINE");
    }
    if (!root_.empty()) {
        // The error_code form does not throw on a failed removal, which would end the program from
        // within a destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

bool ScratchNode::Make(const std::string &path, uint32_t sector_size, std::string *why) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/tobj-disk-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *why = "cannot make a temporary node in " + pattern.substr(0, pattern.rfind('/')) +
               " (set TMPDIR to a writable folder)";
        return false;
    }
    root_ = pattern;
    if (const char *old = std::getenv("TOBJ_MACHINE")) {
        had_machine_ = true;
        // Copied, since the setenv below may invalidate the pointer that getenv gave.
        old_machine_ = old;
    }
    setenv("TOBJ_MACHINE", root_.c_str(), 1);
    // Set before MachineInit, so that a failure there still has the variable restored.
    entered_ = true;
    if (const DWORD error = tobjplat::MachineInit(); error != ERROR_SUCCESS) {
        *why = "cannot make a temporary node at " + root_ + " (" + ErrorText(error) + ")";
        return false;
    }
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        tobjplat::MachineLinkProgram("tobj", self.string()); // only for the log's place
    tobjplat::DiskConfig config;
    config.number = 0;
    config.path = path;
    config.sector_size = sector_size;
    std::string reason;
    switch (const DWORD error = tobjplat::MachineAddDisk(&config, &reason)) {
    case ERROR_SUCCESS:
        return true;
    case ERROR_FILE_NOT_FOUND:
        *why = "no such file or device: " + path;
        return false;
    default:
        *why = reason.empty() ? "cannot use " + path + " (" + ErrorText(error) + ")" : reason;
        return false;
    }
}

std::string ScratchNode::DiskName() { return tobj::DiskName(0); }
std::string ScratchNode::DiskPath() { return "\\\\.\\" + DiskName(); }

} // namespace tobj

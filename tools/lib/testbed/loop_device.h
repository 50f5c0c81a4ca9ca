// Loop devices over image files: one host's view of a shared disk, with a page
// cache of its own, as a separate host attached to the same LUN has. Loop
// devices are host-wide, so each one made here is detached by its path, never
// by a search for "ours".
#pragma once

#include <cstdint>
#include <string>

namespace testbed {

// Whether this process can attach loop devices (root, /dev/loop-control).
bool CanAttachLoopDevices();

// How a loop device lets its users at the image.
enum class LoopAccess { ReadWrite, ReadOnly };

// Attaches `image` to a free loop device with `sector_size`-byte logical
// sectors (512, 1024, 2048 or 4096); *device is its path ("/dev/loopN"). A
// read-only device refuses every write (the kernel's read-only flag is the
// device's own for as long as it is attached). False with *why.
bool AttachLoopDevice(const std::string &image, uint32_t sector_size, std::string *device,
                      std::string *why, LoopAccess access = LoopAccess::ReadWrite);

// Detaches the loop device at `device`, waiting (bounded, about 2 s) while
// the kernel still calls it busy. False with *why; a device that is not
// attached any more counts as detached.
bool DetachLoopDevice(const std::string &device, std::string *why);

// The file behind the loop device at `device` as the kernel names it
// (/sys/block/loopN/loop/backing_file: an absolute path with the links
// resolved, " (deleted)" behind it once the file is removed); "" when the
// device is not attached or is no loop device.
std::string LoopBackingFile(const std::string &device);

// A loop device attached for the object's life and detached by its path with it.
class LoopDevice {
public:
    LoopDevice(const std::string &image, uint32_t sector_size = 512,
               LoopAccess access = LoopAccess::ReadWrite);
    ~LoopDevice();
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; } // empty when attaching failed
    const std::string &why() const { return why_; }   // why it failed

private:
    std::string path_;
    std::string why_;
};

} // namespace testbed

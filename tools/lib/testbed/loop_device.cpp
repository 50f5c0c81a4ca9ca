/*
 * Binds image files to kernel loop devices and releases them again through ioctls on the control
 * node and on the device itself. Attaching asks the kernel for a free number, opens that device
 * and configures it in one call, starting over when another process got there first. Detaching
 * works from the device path alone, so no state is kept between calls. The RAII class at the end
 * ties such a pair to an object's life, and failures come back as text built from errno.
 */
#include "testbed/loop_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace testbed {
namespace {

constexpr char kControl[] = "/dev/loop-control";

// Call it straight after the failing call, since a later one may overwrite errno.
std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// A descriptor closed with the object.
class Fd {
public:
    // Takes ownership of the result of open() as it is; -1 is allowed and then nothing is closed.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

bool CanAttachLoopDevices() {
    return geteuid() == 0 && access(kControl, R_OK | W_OK) == 0;
}

bool AttachLoopDevice(const std::string &image, uint32_t sector_size, std::string *device,
                      std::string *why, LoopAccess access) {
    const bool read_only = access == LoopAccess::ReadOnly;
    // Closed on return in every case: once configured, the kernel holds its own reference to the
    // image.
    const Fd backing(open(image.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC));
    if (backing.get() < 0) {
        *why = Errno("cannot open " + image);
        return false;
    }
    const Fd control(open(kControl, O_RDWR | O_CLOEXEC));
    if (control.get() < 0) {
        *why = Errno(std::string("cannot open ") + kControl);
        return false;
    }
    // Another process may take the free device between the two steps: try again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            *why = Errno("no free loop device");
            return false;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        // Scoped to one attempt, so a device lost to another process is closed before the next
        // number is asked for.
        const Fd loop(open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (loop.get() < 0) {
            *why = Errno("cannot open " + path);
            return false;
        }
        loop_config config{};
        config.fd = static_cast<uint32_t>(backing.get());
        config.block_size = sector_size;
        config.info.lo_flags = read_only ? LO_FLAGS_READ_ONLY : 0;
        // Copies at most LO_NAME_SIZE - 1 bytes into the zeroed struct, so a long path is cut but
        // stays terminated.
        std::strncpy(reinterpret_cast<char *>(config.info.lo_file_name), image.c_str(),
                     LO_NAME_SIZE - 1);
        if (ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0) {
            // A read-only setting (BLKROSET) of a former user outlives its
            // detach; the device is this caller's now, attached for writing.
            int refuses_writes = 0;
            const int writable = 0;
            if (!read_only && (ioctl(loop.get(), BLKROGET, &refuses_writes) != 0 ||
                               (refuses_writes != 0 && ioctl(loop.get(), BLKROSET, &writable) != 0))) {
                *why = Errno("cannot make " + path + " writable");
                // Undoes the attach, as the caller gets no path to detach by. The message is built
                // first because this ioctl can change errno.
                ioctl(loop.get(), LOOP_CLR_FD, 0);
                return false;
            }
            *device = path;
            return true;
        }
        // EBUSY means the device was taken, so another number may work; other errors end the
        // search at once.
        if (errno != EBUSY) {
            *why = Errno("cannot attach " + image + " to " + path);
            return false;
        }
    }
    *why = "cannot attach " + image + ": every free loop device was taken meanwhile";
    return false;
}

bool DetachLoopDevice(const std::string &device, std::string *why) {
    const Fd loop(open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (loop.get() < 0) {
        if (errno == ENOENT || errno == ENXIO)
            return true;
        *why = Errno("cannot open " + device);
        return false;
    }
    // A holder that is closing (a process just ended) makes the device busy
    // for a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The deadline is checked only after a failed try, so at least one detach is attempted.
    while (ioctl(loop.get(), LOOP_CLR_FD, 0) != 0) {
        if (errno == ENXIO)
            return true; // not attached
        if (errno != EBUSY || std::chrono::steady_clock::now() >= deadline) {
            *why = Errno("cannot detach " + device);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string LoopBackingFile(const std::string &device) {
    const size_t slash = device.rfind('/');
    const std::string name = device.substr(slash == std::string::npos ? 0 : slash + 1);
    // Accepts "loop" plus digits only: "/dev/loop7" gives "loop7", while "loop7p1", "loop-control"
    // and a bare "loop" give "".
    if (name.rfind("loop", 0) != 0 || name.find_first_not_of("0123456789", 4) != std::string::npos ||
        name.size() == 4)
        return "";
    std::string file;
    // If the file can't be opened, getline leaves the string empty, which is the answer for a
    // detached device.
    std::getline(std::ifstream("/sys/block/" + name + "/loop/backing_file"), file);
    return file;
}

// Doesn't report failure by itself: the path stays empty, so callers must check ok() before using
// it.
LoopDevice::LoopDevice(const std::string &image, uint32_t sector_size, LoopAccess access) {
    std::string device;
    if (AttachLoopDevice(image, sector_size, &device, &why_, access))
        path_ = device;
}

// May block for about two seconds on a busy device, and a failed detach goes unreported.
LoopDevice::~LoopDevice() {
    std::string ignored;
    if (!path_.empty())
        DetachLoopDevice(path_, &ignored);
}

} // namespace testbed

#include "block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tobj {

std::string ReadDeviceFacts(const std::string &path, DeviceFacts *facts) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "cannot use " + path + ": " + std::strerror(errno);
    facts->block = S_ISBLK(st.st_mode);
    facts->bytes = static_cast<uint64_t>(st.st_size);
    if (!facts->block)
        return "";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    int sector = 0;
    int read_only = 0;
    const bool read = ioctl(fd, BLKGETSIZE64, &facts->bytes) == 0 &&
                      ioctl(fd, BLKSSZGET, &sector) == 0 && ioctl(fd, BLKROGET, &read_only) == 0;
    const int error = errno;
    close(fd);
    if (!read)
        return "cannot read the size of " + path + ": " + std::strerror(error);
    facts->sector_size = static_cast<uint32_t>(sector);
    facts->read_only = read_only != 0;
    return "";
}

} // namespace tobj

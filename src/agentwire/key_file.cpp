// Reading the cluster key file.
#include "agentwire/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"

namespace tobjplat::net {

DWORD LoadKeyFile(const std::string &path, KeyFile *file, std::string *why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        *why = "cannot open " + path + ": " + std::strerror(error);
        return Win32ErrorFromErrno(error);
    }
    struct stat st{};
    DWORD result = ERROR_SUCCESS;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(kKeySize)) {
        *why = path + " is not a key file of " + std::to_string(kKeySize) + " bytes";
        result = ERROR_INVALID_DATA;
    } else {
        size_t got = 0;
        while (got < kKeySize) {
            const ssize_t n = read(fd, file->key.data() + got, kKeySize - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got != kKeySize) {
            *why = "cannot read " + path;
            result = ERROR_READ_FAULT;
        }
        file->private_to_owner = (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    }
    close(fd);
    return result;
}

} // namespace tobjplat::net

// A new empty file in $TMPDIR (or /tmp), removed again with the object.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kit/node.h"

namespace kit {

class TempFile {
public:
    explicit TempFile(const std::string &stem) {
        path_ = TempFolder() + "/" + stem + "-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0)
            path_.clear();
        else
            close(fd);
    }
    ~TempFile() {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace kit

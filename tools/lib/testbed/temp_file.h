// The folder for temporary files, and a new empty file there that is removed
// again with the object.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testbed {

// $TMPDIR, or /tmp when it is unset or empty.
inline std::string TempFolder() {
    const char *tmp = getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A new empty file in TempFolder(), removed again with the object.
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

} // namespace testbed

// Temporary files of the tools (testbed/temp_file.h) under the kit's names.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "testbed/temp_file.h"

namespace kit {

using testbed::TempFile;
using testbed::TempFolder;

// A new folder of the test's own in TempFolder(), removed whole with the
// object; its path is empty when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string &stem) {
        path_ = TempFolder() + "/" + stem + "-XXXXXX";
        if (mkdtemp(path_.data()) == nullptr)
            path_.clear();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace kit

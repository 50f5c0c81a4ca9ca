// Making a cluster folder: the shared files first, the key last, so that a
// folder with a key is one whose making went through.
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "sharedconfig/cluster_dir.h"

namespace sharedconfig {
namespace {

namespace fs = std::filesystem;

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A folder that holds a key is left alone: complete, it is already a cluster
// folder; incomplete, making a new key would cut it off from its nodes.
InitOutcome CheckExisting(const std::string &dir) {
    InitOutcome outcome;
    Key key;
    if (!ReadKeyFile(dir + "/" + kKeyFile, &key, &outcome.why)) {
        outcome.why += "; not overwriting it";
        return outcome;
    }
    sodium_memzero(key.data(), key.size());
    for (const char *file : {kHostsFile, kNodesFile, kConfFile})
        if (!Exists(dir + "/" + file)) {
            outcome.why = dir + " holds a cluster key but no " + file +
                          "; not overwriting the key (restore the file, or make the cluster "
                          "in a new folder)";
            return outcome;
        }
    outcome.ok = true;
    return outcome;
}

// A node list or hosts file with entries but no key belongs to something else.
bool Unclaimed(const std::string &dir, std::string *why) {
    for (const char *file : {kHostsFile, kNodesFile}) {
        struct stat st;
        const std::string path = dir + "/" + file;
        if (lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0)) {
            *why = path + " exists and is not empty, but " + dir +
                   " holds no cluster key; not making a cluster over it";
            return false;
        }
    }
    return true;
}

} // namespace

InitOutcome InitCluster(const std::string &dir, uint16_t agent_port) {
    InitOutcome outcome;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        outcome.why = "cannot make " + dir + ": " + ec.message();
        return outcome;
    }
    const FolderLock lock(dir);
    if (!lock.ok()) {
        outcome.why = lock.why();
        return outcome;
    }
    if (Exists(dir + "/" + kKeyFile))
        return CheckExisting(dir);
    if (!Unclaimed(dir, &outcome.why))
        return outcome;
    if (sodium_init() < 0) {
        outcome.why = "cannot start libsodium for the key";
        return outcome;
    }
    const std::string conf = std::string(kAgentPortSetting) + "=" + std::to_string(agent_port) + "\n";
    if (!WriteFileAtomically(dir + "/" + kHostsFile, "", 0644, &outcome.why) ||
        !WriteFileAtomically(dir + "/" + kNodesFile, "", 0644, &outcome.why) ||
        !WriteFileAtomically(dir + "/" + kConfFile, conf, 0644, &outcome.why))
        return outcome;
    Key key;
    randombytes_buf(key.data(), key.size());
    const bool written = WriteFileAtomically(
        dir + "/" + kKeyFile,
        std::string_view(reinterpret_cast<const char *>(key.data()), key.size()), 0600,
        &outcome.why);
    sodium_memzero(key.data(), key.size());
    outcome.ok = written;
    outcome.changed = written;
    return outcome;
}

} // namespace sharedconfig

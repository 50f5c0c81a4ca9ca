/*
 * Runs the node table build against a scripted cluster manager and gathers its outputs, its
 * printed text and the calls it made. A test takes a script from GoodScript, changes the steps it
 * wants to fail and passes it on through ScriptedCm, which must be loaded before RunBuild runs.
 * The calls have to be read before Unload, which gives up access to the module.
 */
#include "node_table_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace nodetest {
namespace {

// Standard output into a temporary file for as long as the object lives.
class StdoutCapture {
public:
    StdoutCapture() {
        // Text buffered before the capture must go to the real output, not into the file.
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(1);
        if (file_ != nullptr && saved_ >= 0)
            dup2(fileno(file_), 1);
    }
    ~StdoutCapture() {
        Finish();
        if (file_ != nullptr)
            std::fclose(file_);
    }
    // Can be called again: saved_ is -1 once output is restored, so the destructor's call then
    // does nothing.
    std::string Finish() {
        if (saved_ < 0)
            return text_;
        // Flushed while descriptor 1 is still the file, or the last text would escape the capture.
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
        if (file_ != nullptr) {
            // Both descriptors share one file position, which stands at the end after the writes.
            std::rewind(file_);
            char chunk[512];
            for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file_)) > 0;)
                text_.append(chunk, got);
        }
        return text_;
    }

private:
    std::FILE *file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

template <typename Function> Function Find(HMODULE module, const char *name) {
    // A name that isn't found stays null through both casts, and loaded() reports it.
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

} // namespace

SCRIPTED_CM GoodScript(const std::vector<ScriptNode> &nodes, DWORD local) {
    SCRIPTED_CM script = {};
    script.versionResult = 1;
    script.versionReply = CM_VERSION;
    script.contextSize = 64;
    script.maxNodes = SCRIPTED_CM_MAX_NODES;
    script.initResult = 1;
    script.deleteResult = 1;
    script.nodeNumResult = 1;
    script.localNode = local;
    script.nodeListResult = 1;
    script.nodeCount = DWORD(nodes.size());
    script.listed = DWORD(nodes.size());
    for (size_t i = 0; i < nodes.size() && i < SCRIPTED_CM_MAX_NODES; ++i) {
        script.nodes[i] = nodes[i].number;
        script.nameResult[i] = 1;
        std::snprintf(script.names[i], sizeof script.names[i], "%s", nodes[i].name.c_str());
    }
    return script;
}

ScriptedCm::ScriptedCm(const char *path) : path_(path), module_(LoadLibraryA(path)) {
    // The pointers stay null, so a test must check loaded() before it calls Set or Record.
    if (module_ == nullptr)
        return;
    set_ = Find<PFN_SCRIPTED_CM_SET>(module_, SCRIPTED_CM_SET_NAME);
    record_ = Find<PFN_SCRIPTED_CM_RECORD>(module_, SCRIPTED_CM_RECORD_NAME);
}

ScriptedCm::~ScriptedCm() {
    if (module_ != nullptr)
        FreeLibrary(module_);
}

std::vector<DWORD> ScriptedCm::Calls() const {
    const SCRIPTED_CM_RECORD &record = Record();
    // The count may exceed the room for ordinals; later calls are then not listed.
    const DWORD kept = record.calls < SCRIPTED_CM_MAX_CALLS ? record.calls : SCRIPTED_CM_MAX_CALLS;
    return std::vector<DWORD>(record.ordinals, record.ordinals + kept);
}

bool ScriptedCm::Unload() {
    HMODULE module = module_;
    // Cleared first so that the destructor doesn't free the module a second time.
    module_ = nullptr;
    set_ = nullptr;
    record_ = nullptr;
    if (module == nullptr || !FreeLibrary(module))
        return false;
#ifdef _WIN32
    return GetModuleHandleA(path_.c_str()) == nullptr;
#else
    // A handle of a module that is gone finds nothing any more.
    return GetProcAddress(module, MAKEINTRESOURCEA(1)) == nullptr;
#endif
}

Build RunBuild() {
    Build build;
    build.table = reinterpret_cast<NODEINFO *>(0x1);
    build.count = 0xdead;
    build.status = 0xbeef;
    StdoutCapture capture;
    build.result = GetALLCMNodeList(&build.table, &build.count, &build.status);
    build.out = capture.Finish();
    return build;
}

} // namespace nodetest

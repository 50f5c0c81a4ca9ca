// Helpers of the node table tests: the scripted cluster manager held loaded by
// the test, a script that every step passes, and standard output captured
// around a build.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "cluster/node_table.h"
#include "scripted_cm.h"

namespace nodetest {

struct ScriptNode {
    DWORD number;
    std::string name;
};

// A script whose every step succeeds: version 2, a context of 64 bytes, room
// for SCRIPTED_CM_MAX_NODES nodes, `nodes` listed, `local` the local node.
SCRIPTED_CM GoodScript(const std::vector<ScriptNode> &nodes, DWORD local);

// The module at `path`, loaded by the test for as long as the object lives or
// until Unload, so that its script and record outlast the library's own load.
class ScriptedCm {
public:
    explicit ScriptedCm(const char *path);
    ~ScriptedCm();
    ScriptedCm(const ScriptedCm &) = delete;
    ScriptedCm &operator=(const ScriptedCm &) = delete;

    bool loaded() const { return module_ != nullptr && set_ != nullptr && record_ != nullptr; }
    void Set(const SCRIPTED_CM &script) const { set_(&script); }
    const SCRIPTED_CM_RECORD &Record() const { return *record_(); }
    // The ordinals called since the script, in order.
    std::vector<DWORD> Calls() const;
    // Drops the test's load; true when that left the module unloaded, so the
    // library kept no load of its own.
    bool Unload();

private:
    std::string path_;
    HMODULE module_ = nullptr;
    PFN_SCRIPTED_CM_SET set_ = nullptr;
    PFN_SCRIPTED_CM_RECORD record_ = nullptr;
};

// What a call of GetALLCMNodeList gave, with what it printed.
struct Build {
    int result = -1;
    NODEINFO *table = nullptr;
    DWORD count = 0;
    DWORD status = 0;
    std::string out;
};

// GetALLCMNodeList with the outputs preset to values that no step gives, and
// standard output captured; `table` and `count` stay as preset on failure.
Build RunBuild();

// The table's records, for readable checks.
inline const NODEINFO &At(const Build &build, size_t i) { return build.table[i]; }

} // namespace nodetest

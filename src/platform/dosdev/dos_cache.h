// A thread's snapshot of its node's DOS device table, kept with its connection
// and trusted only while the node's change count (node/generation.h) is
// the one it was read at. The changes this thread makes itself through
// DefineDosDeviceA are applied to it as they commit, so that a long run of
// definitions does not read the table anew after each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tobjplat/win32/base.h"

namespace tobjplat::db {

class Connection;
class Generation;

class DosCache {
public:
    // Makes the snapshot current: read again unless it is of the count of now.
    // After success Names()/Targets() answer as the table stood at one moment.
    DWORD Refresh(Connection &c);
    void Forget();

    // Calls `visit` with each name, in the order of their first definition.
    template <typename Visit> void ForEachName(Visit visit) const {
        for (const Entry &entry : entries_)
            if (!entry.targets.empty())
                visit(entry.name);
    }
    // A name's targets, most recent first; null for a name that is not defined.
    const std::vector<std::string> *TargetsOf(std::string_view name) const;
    // ERROR_FILE_NOT_FOUND for a name that is not defined.
    DWORD Targets(std::string_view name, std::vector<std::string> *targets) const;
    bool HasMapping(std::string_view name, std::string_view target) const;

    // A change of the table made in the transaction under way, applied at its
    // commit when no other change came between the snapshot and it.
    enum class Kind { Push, Remove };
    void Stage(Kind kind, const std::string &name, const std::string &target);
    void Unstage() { staged_ = false; }
    // Called by a commit: the count before the transaction and after it.
    void Committed(uint64_t before, uint64_t after);

private:
    struct Entry {
        std::string name;
        std::vector<std::string> targets; // most recent first; empty: dropped
    };
    // Names compare as SQLite's NOCASE compares them, ASCII letters folded;
    // a name is looked up as it is given, without a folded copy of it.
    struct FoldedHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const;
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    const Entry *Find(std::string_view name) const;
    void Apply();

    bool valid_ = false;
    uint64_t generation_ = 0;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t, FoldedHash, FoldedEqual> index_;
    bool staged_ = false;
    Kind kind_ = Kind::Push;
    std::string name_;
    std::string target_;
};

} // namespace tobjplat::db

// The change count of a node, <root>/machine.gen: one 64-bit word shared by
// every process of the node through a shared mapping. A change of the node's
// database makes it odd while the change is under way (taken with the write
// lock held) and even again after it, so a process that read a table when the
// count was even, and finds the same count now, knows that the table is still
// as it read it, without asking the database.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tobjplat/win32/base.h"

namespace tobjplat::db {

class Generation {
public:
    Generation() = default;
    Generation(const Generation &) = delete;
    Generation &operator=(const Generation &) = delete;
    Generation &operator=(Generation &&other) noexcept;
    ~Generation() { Unmap(); }

    // Maps the count of the node at `root`, making its file when missing.
    DWORD Map(const std::string &root);
    void Unmap();

    // The count now; odd while a change is under way (or a changer died in it).
    uint64_t Now() const;
    // Marks a change under way; *seen: the count before it. Called with the
    // database's write lock held.
    void BeginChange(uint64_t *seen);
    // Marks the change begun last as over; gives the count after it.
    uint64_t EndChange();

private:
    std::atomic<uint64_t> *word_ = nullptr;
    uint64_t changing_ = 0;
};

} // namespace tobjplat::db

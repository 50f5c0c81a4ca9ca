// The node's database, <root>/machine.db: a connection, statements and
// transactions over SQLite, and the operations on the node's tables. Only the
// platform layer sees SQLite; every failure comes back as a Win32 error code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dosdev/dos_cache.h"
#include "node/generation.h"
#include "tobjplat/win32/base.h"
#include "tobjplat/node/machine.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tobjplat::db {

struct KeptConnection;

// A node's database as one call of the layer uses it. The SQLite connection
// under it belongs to the calling thread and is kept for its next call on the
// same database; no SQLite state is shared between threads.
class Connection {
public:
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens the node at `root`. ERROR_PATH_NOT_FOUND: empty root or no machine.db.
    DWORD Open(const std::string &root);
    // Opens <root>/machine.db, making it with every table if it is missing; the
    // state of an existing node is kept. Concurrent makers of one node wait for
    // each other, up to the busy time-out.
    DWORD Create(const std::string &root);

    sqlite3 *handle() const { return db_; }
    const std::string &root() const { return *root_; }
    // The node's change count and this thread's DOS device snapshot, both
    // kept with the thread's connection.
    const Generation &generation() const;
    Generation &generation();
    DosCache &dos() const;

private:
    friend DWORD OpenNode(Connection *connection);
    DWORD OpenFile(const char *root, int flags);
    DWORD CreateOnce(const std::string &root);

    sqlite3 *db_ = nullptr;
    KeptConnection *kept_ = nullptr;    // the thread's, which db_ belongs to
    const std::string *root_ = nullptr; // the thread's kept connection's
};

// Opens the node of TOBJ_MACHINE (MachineRoot()).
DWORD OpenNode(Connection *connection);

// A prepared statement. The first failure (prepare, bind or step) is kept in
// error(); later calls on a failed statement do nothing. One of the thread's
// kept connection is prepared once and reused by every later Statement of the
// same text (several at once get one each). The text is a string literal: its
// address names the statement.
class Statement {
public:
    Statement(Connection &connection, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &Bind(int index, int64_t value);
    Statement &Bind(int index, const std::string &value);
    Statement &Bind(int index, const std::vector<uint8_t> &bytes); // as a blob
    // True while a row is there; false when done or failed.
    bool Step();
    int64_t Int(int column) const;
    std::string Text(int column) const;
    std::vector<uint8_t> Blob(int column) const;
    DWORD error() const { return error_; }

private:
    void Check(int rc);

    const char *sql_;
    uint64_t serial_;
    sqlite3_stmt *stmt_ = nullptr;
    DWORD error_ = ERROR_SUCCESS;
};

// BEGIN IMMEDIATE on construction (waiting out other writers up to the busy
// time-out); rolled back on destruction unless Commit() succeeded.
class Transaction {
public:
    explicit Transaction(Connection &connection);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    DWORD error() const { return error_; }
    DWORD Commit();

private:
    Connection &connection_;
    DWORD error_;
    bool open_ = false;
    uint64_t seen_ = 0; // the node's change count before this change
};

// Runs `change` on the node at `root` in one transaction: committed when it
// gives ERROR_SUCCESS, rolled back otherwise; gives the first error.
template <typename Change> DWORD ChangeNodeAt(const std::string &root, Change change) {
    Connection c;
    if (const DWORD error = c.Open(root); error != ERROR_SUCCESS)
        return error;
    Transaction tx(c);
    if (tx.error() != ERROR_SUCCESS)
        return tx.error();
    if (const DWORD error = change(c); error != ERROR_SUCCESS)
        return error;
    return tx.Commit();
}

// The same on the node of TOBJ_MACHINE.
template <typename Change> DWORD ChangeNode(Change change) {
    return ChangeNodeAt(MachineRoot(), change);
}

// Disk table. FindDisk: ERROR_FILE_NOT_FOUND when there is no disk `number`.
DWORD FindDisk(Connection &c, int number, DiskConfig *disk);
DWORD ListDisks(Connection &c, std::vector<DiskConfig> *disks);
DWORD InsertDisk(Connection &c, const DiskConfig &disk);
DWORD DeleteDisk(Connection &c, int number);

// DOS device table (read whole through DosCache). A name's targets most
// recent first. ListTargets: ERROR_FILE_NOT_FOUND for a name that
// is not defined. RemoveTarget removes the most recent mapping of `name` to
// `target` (ASCII case ignored), ERROR_FILE_NOT_FOUND when there is none.
// RemoveMappingsTo removes every mapping of any name to `target`. A name left
// without targets is no longer defined.
DWORD ListTargets(Connection &c, const std::string &name, std::vector<std::string> *targets);
DWORD PushTarget(Connection &c, const std::string &name, const std::string &target);
DWORD RemoveTarget(Connection &c, const std::string &name, const std::string &target);
DWORD RemoveMappingsTo(Connection &c, const std::string &target);
// Empties the DOS device table.
DWORD ClearDosDevices(Connection &c);

// Partition-number overrides of a disk: layout entry -> partition number.
struct Override {
    uint32_t entry;
    uint32_t number;
};
DWORD ListOverrides(Connection &c, int disk, std::vector<Override> *overrides);
DWORD SetOverride(Connection &c, int disk, uint32_t entry, uint32_t number);
DWORD DropOverrides(Connection &c, int disk);

} // namespace tobjplat::db

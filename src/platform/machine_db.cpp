// Connection, statement and transaction of the node's database, and its schema.
#include "internal/machine_db.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/errors.h"

namespace tobjplat::db {
namespace {

// Other processes of the node may hold the write lock for a moment; waiting
// this long covers any single call of the layer.
constexpr int kBusyTimeoutMs = 5000;

// The node's tables. The DOS device table keeps each name once (in the spelling
// of its first definition, in the order of first definition) and its targets in
// the order they were pushed, so "most recent first" is the highest seq first.
// The registry keeps its keys as a tree (parent 0 above the four predefined
// roots, whose ids are fixed) and each key's values in the order of their first
// setting; names keep their first spelling and compare without ASCII case.
// Later facilities add their own tables next to these.
constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS disks (
    number INTEGER PRIMARY KEY,
    path TEXT NOT NULL,
    sector_size INTEGER NOT NULL,
    tracks_per_cylinder INTEGER NOT NULL,
    sectors_per_track INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS dos_names (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE
);
CREATE TABLE IF NOT EXISTS dos_targets (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    name_id INTEGER NOT NULL REFERENCES dos_names(id),
    target TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS dos_targets_by_name ON dos_targets(name_id, seq);
CREATE TABLE IF NOT EXISTS partition_numbers (
    disk INTEGER NOT NULL,
    entry INTEGER NOT NULL,
    number INTEGER NOT NULL,
    PRIMARY KEY (disk, entry)
);
CREATE TABLE IF NOT EXISTS reg_keys (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    UNIQUE (parent, name)
);
INSERT OR IGNORE INTO reg_keys (id, parent, name) VALUES
    (1, 0, 'HKEY_CLASSES_ROOT'), (2, 0, 'HKEY_CURRENT_USER'),
    (3, 0, 'HKEY_LOCAL_MACHINE'), (4, 0, 'HKEY_USERS');
CREATE TABLE IF NOT EXISTS reg_values (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    key_id INTEGER NOT NULL REFERENCES reg_keys(id),
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE (key_id, name)
);
)sql";

DWORD Exec(sqlite3 *db, const char *sql) {
    return Win32ErrorFromSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// The connection of this thread, kept from call to call: opening one and
// reading the schema costs about ten queries. It serves again only for the same
// file (root and inode: a node made anew at the same root gets a new one) and
// in the process that opened it (a forked child must not use it).
struct CachedConnection {
    sqlite3 *db = nullptr;
    std::string root;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t pid = 0;

    bool Serves(const std::string &at, const struct stat &st) const {
        return db != nullptr && pid == getpid() && root == at && dev == st.st_dev &&
               ino == st.st_ino;
    }
    void Drop() {
        // One inherited through fork() is left alone, as SQLite asks.
        if (db != nullptr && pid == getpid())
            sqlite3_close_v2(db);
        db = nullptr;
    }
    ~CachedConnection() { Drop(); }
};

thread_local CachedConnection t_connection;

std::string DatabasePath(const std::string &root) { return root + "/machine.db"; }

} // namespace

DWORD Connection::OpenFile(const std::string &root, int flags) {
    if (root.empty())
        return ERROR_PATH_NOT_FOUND;
    const std::string path = DatabasePath(root);
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && t_connection.Serves(root, st)) {
        db_ = t_connection.db;
        root_ = root;
        return ERROR_SUCCESS;
    }
    t_connection.Drop();
    if (!exists && (flags & SQLITE_OPEN_CREATE) == 0)
        return ERROR_PATH_NOT_FOUND;

    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return rc == SQLITE_CANTOPEN ? ERROR_PATH_NOT_FOUND : Win32ErrorFromSqlite(rc);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // WAL keeps every commit whole across a crash of the process; syncing at
    // checkpoints only is enough for that.
    const DWORD error = Exec(db, "PRAGMA synchronous = NORMAL");
    if (error != ERROR_SUCCESS || stat(path.c_str(), &st) != 0) {
        sqlite3_close_v2(db);
        return error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND;
    }
    t_connection.db = db;
    t_connection.root = root;
    t_connection.dev = st.st_dev;
    t_connection.ino = st.st_ino;
    t_connection.pid = getpid();
    db_ = db;
    root_ = root;
    return ERROR_SUCCESS;
}

DWORD Connection::Open(const std::string &root) { return OpenFile(root, SQLITE_OPEN_READWRITE); }

DWORD Connection::Create(const std::string &root) {
    DWORD error = OpenFile(root, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (error != ERROR_SUCCESS)
        return error;
    if ((error = Exec(db_, "PRAGMA journal_mode = WAL")) != ERROR_SUCCESS)
        return error;
    Transaction tx(*this);
    if (tx.error() != ERROR_SUCCESS)
        return tx.error();
    if ((error = Exec(db_, kSchema)) != ERROR_SUCCESS)
        return error;
    return tx.Commit();
}

DWORD OpenNode(Connection *connection) { return connection->Open(MachineRoot()); }

Statement::Statement(Connection &connection, const char *sql) {
    Check(sqlite3_prepare_v2(connection.handle(), sql, -1, &stmt_, nullptr));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Check(int rc) {
    if (error_ == ERROR_SUCCESS)
        error_ = Win32ErrorFromSqlite(rc);
}

Statement &Statement::Bind(int index, int64_t value) {
    if (error_ == ERROR_SUCCESS)
        Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement &Statement::Bind(int index, const std::string &value) {
    if (error_ == ERROR_SUCCESS)
        Check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
    return *this;
}

bool Statement::Step() {
    if (error_ != ERROR_SUCCESS)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    Check(rc);
    return false;
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

Statement &Statement::Bind(int index, const std::vector<uint8_t> &bytes) {
    // A zero-length blob still binds as a blob, not as NULL.
    static const uint8_t kNone = 0;
    if (error_ == ERROR_SUCCESS)
        Check(sqlite3_bind_blob(stmt_, index, bytes.empty() ? &kNone : bytes.data(),
                                static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
}

std::vector<uint8_t> Statement::Blob(int column) const {
    const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(stmt_, column));
    return bytes ? std::vector<uint8_t>(
                       bytes, bytes + static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::vector<uint8_t>();
}

std::string Statement::Text(int column) const {
    const unsigned char *text = sqlite3_column_text(stmt_, column);
    return text ? std::string(reinterpret_cast<const char *>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
}

Transaction::Transaction(Connection &connection)
    : connection_(connection), error_(Exec(connection.handle(), "BEGIN IMMEDIATE")) {
    open_ = error_ == ERROR_SUCCESS;
}

Transaction::~Transaction() {
    if (open_)
        Exec(connection_.handle(), "ROLLBACK");
}

DWORD Transaction::Commit() {
    const DWORD error = Exec(connection_.handle(), "COMMIT");
    if (error == ERROR_SUCCESS)
        open_ = false;
    return error;
}

} // namespace tobjplat::db

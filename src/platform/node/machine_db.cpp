// Connection, statement and transaction of the node's database, and its schema.
#include "node/machine_db.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "base/errors.h"
#include "node/node_watch.h"

namespace tobjplat::db {
namespace {

// Other processes of the node may hold the write lock for a moment; waiting
// this long covers any single call of the layer.
constexpr int kBusyTimeoutMs = 5000;

// The node's tables. The DOS device table keeps each name once (in the spelling
// of its first definition, in the order of first definition) and its targets in
// the order they were pushed, so "most recent first" is the highest seq first.
// A new row's id is one past the highest there is, which keeps both orders
// whether or not ids are used again (they are not AUTOINCREMENT: that would
// write one page more into the log at each change; nodes made before keep it).
// Nor are the targets indexed by name: the table is read whole into each
// thread's snapshot, which answers every lookup by name, and an index would
// be one page more per change (a node made before keeps its index).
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
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE
);
CREATE TABLE IF NOT EXISTS dos_targets (
    seq INTEGER PRIMARY KEY,
    name_id INTEGER NOT NULL REFERENCES dos_names(id),
    target TEXT NOT NULL
);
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

// Switches the database to WAL. SQLite answers with the journal mode in force
// afterwards: the old one, without an error, when another connection kept it
// from switching; that is a busy database as well.
DWORD SwitchToWal(sqlite3 *db) {
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    DWORD error = Win32ErrorFromSqlite(rc);
    if (rc == SQLITE_ROW) {
        const auto *mode = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        error = mode != nullptr && std::strcmp(mode, "wal") == 0 ? ERROR_SUCCESS : ERROR_BUSY;
    }
    sqlite3_finalize(stmt);
    return error;
}

// Processes that make the same node at once meet each other's locks in steps
// that SQLite does not wait out by itself (the switch to WAL, the first read of
// a database another one is creating); such a step is tried again, from the
// start, until this much time has passed.
constexpr std::chrono::milliseconds kCreateRetryTime{kBusyTimeoutMs};
// Pause between two tries, growing by a millisecond per try up to this.
constexpr int kMaxCreatePauseMs = 20;

bool IsBusy(DWORD error) { return error == ERROR_BUSY || error == ERROR_LOCK_VIOLATION; }

// The id of this process, kept (the C library asks the kernel each time) and
// renewed in the child of every fork().
std::atomic<pid_t> g_pid{0};

void RenewPid() { g_pid.store(getpid()); }

pid_t ThisProcess() {
    static const bool watched = [] {
        RenewPid();
        return pthread_atfork(nullptr, nullptr, RenewPid) == 0;
    }();
    return watched ? g_pid.load(std::memory_order_relaxed) : getpid();
}

// A kept connection is held against its database file before each call. The
// calls of one regeneration come by the hundred thousand, so the quick look
// makes no system call: the thread's watch (node/node_watch.h) counts any
// unlink or rename of the file or of the root, and the whole path is looked at
// again when it did, and after this long in any case (which also finds a
// folder above the root moved away and another put in its place). Without the
// watch every call looks by the whole path, and so does making a node.
constexpr std::chrono::microseconds kRecheckTime{1000};

// The time of the quick look: the kernel's coarse clock, a read of memory
// (the precise one costs more than the rest of the look). It moves a tick at
// a time, so the whole path is looked at again at most once per tick.
std::chrono::nanoseconds CoarseNow() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A log this large is folded into the database when a connection closes. A
// process that is the node's only one rebuilds the log's index from the whole
// log as it opens (some 11 ms for 16 MB), so a large log left behind would
// cost every later program; a small one costs less than the sync of a fold.
constexpr off_t kLeftLogBytes = 1 << 20;

// Folds the log into the database and empties it, if it is large and nobody
// is using the node at the moment (no waiting: a connection that closes must
// not hang on another's reads; the log is then left to the next one).
void FoldLargeLog(sqlite3 *db, const std::string &root) {
    struct stat st;
    if (stat((root + "/machine.db-wal").c_str(), &st) != 0 || st.st_size <= kLeftLogBytes)
        return;
    sqlite3_busy_timeout(db, 0);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

} // namespace

// The connection of this thread, kept from call to call: opening one and
// reading the schema costs about ten queries. It serves again only for the same
// file (root and inode: a node made anew at the same root gets a new one) and
// in the process that opened it (a forked child must not use it). Its prepared
// statements are kept with it, idle ones by their text, so that each is
// prepared once per process; SQLite prepares one again by itself when another
// connection changed the schema meanwhile.
struct KeptConnection {
    sqlite3 *db = nullptr;
    std::string root;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t pid = 0;
    // Counts the connections this thread opened, so that a statement taken
    // from an earlier one is never handed back to a later one.
    uint64_t serial = 0;
    std::unordered_multimap<const char *, sqlite3_stmt *> idle; // by the text's address
    Generation generation;
    DosCache dos;

    std::chrono::nanoseconds checked{0}; // CoarseNow() of the last look by the path
    NodeWatch watch;

    bool Serves(const std::string &at, const struct stat &st) const {
        return db != nullptr && pid == ThisProcess() && root == at && dev == st.st_dev &&
               ino == st.st_ino;
    }
    // Serves by the quick look: same process and root, the whole path looked
    // at lately, and nothing watched happened since.
    bool ServesQuickly(const char *at, std::chrono::nanoseconds now) const {
        return db != nullptr && pid == ThisProcess() && now - checked < kRecheckTime &&
               watch.Quiet() && root == at;
    }
    void Drop() {
        // One inherited through fork() is left alone, as SQLite asks.
        if (db != nullptr && pid == ThisProcess()) {
            FoldLargeLog(db, root);
            for (auto &entry : idle)
                sqlite3_finalize(entry.second);
            sqlite3_close_v2(db);
        }
        if (pid == ThisProcess())
            watch.Stop();
        idle.clear();
        generation.Unmap();
        dos.Forget();
        db = nullptr;
    }
    ~KeptConnection() { Drop(); }
};

namespace {

thread_local KeptConnection t_connection;

std::string DatabasePath(const std::string &root) { return root + "/machine.db"; }

} // namespace

DWORD Connection::OpenFile(const char *at, int flags) {
    // One look-up of the thread's state for the whole call.
    KeptConnection &kept = t_connection;
    if (at == nullptr || *at == '\0')
        return ERROR_PATH_NOT_FOUND;
    const auto now = CoarseNow();
    if ((flags & SQLITE_OPEN_CREATE) == 0 && kept.ServesQuickly(at, now)) {
        db_ = kept.db;
        kept_ = &kept;
        root_ = &kept.root;
        return ERROR_SUCCESS;
    }
    const std::string root(at);
    const std::string path = DatabasePath(root);
    // What happens from here on is counted by the watch anew; what happened
    // before, the look below sees.
    if (kept.db != nullptr && kept.root == root && kept.pid == ThisProcess())
        kept.watch.Rearm();
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && kept.Serves(root, st)) {
        kept.checked = now;
        db_ = kept.db;
        kept_ = &kept;
        root_ = &kept.root;
        return ERROR_SUCCESS;
    }
    kept.Drop();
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
    // checkpoints only is enough for that. The last connection of a process
    // leaves the log to the next one instead of folding it into the database
    // on close, which would sync both files each time a short-lived program
    // ends; SQLite still checkpoints once the log has grown, here to 32,768
    // pages of 1 KB (each checkpoint syncs twice and writes its pages into the
    // database; a regeneration that defines 4,096 links from an empty table
    // writes some seventeen thousand pages, and so checkpoints at most once).
    DWORD error = Exec(db, "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 32768");
    if (error == ERROR_SUCCESS)
        error = Win32ErrorFromSqlite(
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr));
    if (error == ERROR_SUCCESS && stat(path.c_str(), &st) != 0)
        error = ERROR_PATH_NOT_FOUND;
    Generation generation;
    if (error == ERROR_SUCCESS)
        error = generation.Map(root);
    if (error != ERROR_SUCCESS) {
        sqlite3_close_v2(db);
        return error;
    }
    kept.db = db;
    kept.generation = std::move(generation);
    ++kept.serial;
    kept.root = root;
    kept.dev = st.st_dev;
    kept.ino = st.st_ino;
    kept.pid = ThisProcess();
    kept.checked = now;
    // The watch serves only when it began on the very file checked: what
    // happens from its start on it counts, and this look sees the rest.
    if (kept.watch.Start(root, path)) {
        struct stat now_st;
        if (stat(path.c_str(), &now_st) != 0 || now_st.st_dev != st.st_dev ||
            now_st.st_ino != st.st_ino)
            kept.watch.Stop();
    }
    db_ = db;
    kept_ = &kept;
    root_ = &kept.root;
    return ERROR_SUCCESS;
}

DWORD Connection::Open(const std::string &root) {
    return OpenFile(root.c_str(), SQLITE_OPEN_READWRITE);
}

DWORD Connection::CreateOnce(const std::string &root) {
    DWORD error = OpenFile(root.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (error != ERROR_SUCCESS)
        return error;
    // Small pages for small rows: each change writes its few pages whole into
    // the log. Only a database without pages yet takes it.
    if ((error = Exec(db_, "PRAGMA page_size = 1024")) != ERROR_SUCCESS)
        return error;
    if ((error = SwitchToWal(db_)) != ERROR_SUCCESS)
        return error;
    Transaction tx(*this);
    if (tx.error() != ERROR_SUCCESS)
        return tx.error();
    if ((error = Exec(db_, kSchema)) != ERROR_SUCCESS)
        return error;
    return tx.Commit();
}

DWORD Connection::Create(const std::string &root) {
    const auto deadline = std::chrono::steady_clock::now() + kCreateRetryTime;
    for (int tries = 1;; ++tries) {
        const DWORD error = CreateOnce(root);
        if (!IsBusy(error) || std::chrono::steady_clock::now() >= deadline)
            return error;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(tries < kMaxCreatePauseMs ? tries : kMaxCreatePauseMs));
    }
}

namespace {

// TOBJ_MACHINE's value as the environment holds it now. getenv() walks the
// whole environment, and the calls of a regeneration come by the hundred
// thousand: the entry found last is used again while the environment's array
// and that entry of it are the same (every change of the environment through
// setenv, putenv, unsetenv or clearenv replaces one of the two).
const char *MachineRootInPlace() {
    static constexpr char kName[] = "TOBJ_MACHINE=";
    static constexpr size_t kNameLength = sizeof kName - 1;
    thread_local char **array = nullptr;
    thread_local size_t index = 0;
    thread_local const char *entry = nullptr;
    char **now = environ;
    if (now != nullptr && now == array && now[index] == entry && entry != nullptr &&
        std::strncmp(entry, kName, kNameLength) == 0)
        return entry + kNameLength;
    array = now;
    entry = nullptr;
    for (size_t i = 0; now != nullptr && now[i] != nullptr; ++i)
        if (std::strncmp(now[i], kName, kNameLength) == 0) {
            index = i;
            entry = now[i];
            return entry + kNameLength;
        }
    return nullptr;
}

} // namespace

DWORD OpenNode(Connection *connection) {
    return connection->OpenFile(MachineRootInPlace(), SQLITE_OPEN_READWRITE);
}

const Generation &Connection::generation() const { return kept_->generation; }

Generation &Connection::generation() { return kept_->generation; }

DosCache &Connection::dos() const { return kept_->dos; }

Statement::Statement(Connection &connection, const char *sql)
    : sql_(sql), serial_(t_connection.serial) {
    // Only the thread's kept connection has kept statements.
    if (connection.handle() == t_connection.db) {
        const auto idle = t_connection.idle.find(sql_);
        if (idle != t_connection.idle.end()) {
            stmt_ = idle->second;
            t_connection.idle.erase(idle);
            return;
        }
    }
    Check(sqlite3_prepare_v2(connection.handle(), sql, -1, &stmt_, nullptr));
}

Statement::~Statement() {
    if (stmt_ == nullptr)
        return;
    // A statement goes back to the connection it came from while that is
    // still the thread's; otherwise it ends here.
    if (serial_ == t_connection.serial && t_connection.db != nullptr &&
        sqlite3_db_handle(stmt_) == t_connection.db) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        t_connection.idle.emplace(sql_, stmt_);
        return;
    }
    sqlite3_finalize(stmt_);
}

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

namespace {

// One of the transaction's own statements, kept prepared like the others.
DWORD RunKept(Connection &connection, const char *sql) {
    Statement statement(connection, sql);
    statement.Step();
    return statement.error();
}

} // namespace

Transaction::Transaction(Connection &connection)
    : connection_(connection), error_(RunKept(connection, "BEGIN IMMEDIATE")) {
    open_ = error_ == ERROR_SUCCESS;
    // Holding the write lock, this is the only change under way on the node:
    // the snapshots other threads and processes hold stop serving from here.
    if (open_)
        connection.generation().BeginChange(&seen_);
}

Transaction::~Transaction() {
    if (open_) {
        RunKept(connection_, "ROLLBACK");
        connection_.dos().Unstage();
        connection_.generation().EndChange();
    }
}

DWORD Transaction::Commit() {
    const DWORD error = RunKept(connection_, "COMMIT");
    if (error == ERROR_SUCCESS) {
        open_ = false;
        connection_.dos().Committed(seen_, connection_.generation().EndChange());
    }
    return error;
}

} // namespace tobjplat::db

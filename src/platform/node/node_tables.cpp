// The node's disk table, DOS device table and partition-number overrides.
// Callers that change more than one row hold a Transaction around the calls.
#include "node/machine_db.h"

namespace tobjplat::db {
namespace {

// The columns are read by position, so the SELECT lists in FindDisk and ListDisks must keep this
// order. The statement has to be standing on a row.
DiskConfig DiskFromRow(const Statement &row) {
    DiskConfig disk;
    disk.number = static_cast<int>(row.Int(0));
    disk.path = row.Text(1);
    disk.sector_size = static_cast<uint32_t>(row.Int(2));
    disk.tracks_per_cylinder = static_cast<uint32_t>(row.Int(3));
    disk.sectors_per_track = static_cast<uint32_t>(row.Int(4));
    return disk;
}

// Runs a statement that gives no rows.
DWORD Run(Statement &statement) {
    // One step runs a statement without rows to its end. An earlier prepare or bind failure makes
    // Step() do nothing and comes back through error().
    statement.Step();
    return statement.error();
}

// Forgets the names that have no target left.
DWORD DropNamesWithoutTargets(Connection &c) {
    Statement drop(c, "DELETE FROM dos_names WHERE id NOT IN (SELECT name_id FROM dos_targets)");
    return Run(drop);
}

} // namespace

// *disk is written only when the row was found.
DWORD FindDisk(Connection &c, int number, DiskConfig *disk) {
    Statement q(c, "SELECT number, path, sector_size, tracks_per_cylinder, sectors_per_track "
                   "FROM disks WHERE number = ?");
    q.Bind(1, number);
    // Step() gives false both for a failure and for no row; only error() tells them apart.
    if (!q.Step())
        return q.error() != ERROR_SUCCESS ? q.error() : ERROR_FILE_NOT_FOUND;
    *disk = DiskFromRow(q);
    return ERROR_SUCCESS;
}

DWORD ListDisks(Connection &c, std::vector<DiskConfig> *disks) {
    Statement q(c, "SELECT number, path, sector_size, tracks_per_cylinder, sectors_per_track "
                   "FROM disks ORDER BY number");
    // The list is emptied first, so nothing old is mixed in. If a later step fails, it holds the
    // rows read up to then beside the error.
    disks->clear();
    while (q.Step())
        disks->push_back(DiskFromRow(q));
    return q.error();
}

DWORD InsertDisk(Connection &c, const DiskConfig &disk) {
    Statement q(c, "INSERT INTO disks (number, path, sector_size, tracks_per_cylinder, "
                   "sectors_per_track) VALUES (?, ?, ?, ?, ?)");
    q.Bind(1, disk.number)
        .Bind(2, disk.path)
        .Bind(3, disk.sector_size)
        .Bind(4, disk.tracks_per_cylinder)
        .Bind(5, disk.sectors_per_track);
    return Run(q);
}

DWORD DeleteDisk(Connection &c, int number) {
    Statement q(c, "DELETE FROM disks WHERE number = ?");
    q.Bind(1, number);
    // A number that matches no row still succeeds, as a DELETE of nothing is no error in SQLite.
    return Run(q);
}

DWORD ListTargets(Connection &c, const std::string &name, std::vector<std::string> *targets) {
    // The thread's snapshot answers while the node stands as it was read.
    DosCache &table = c.dos();
    // Without the clear, a caller's old list could pass for the answer after a failed refresh.
    if (const DWORD error = table.Refresh(c); error != ERROR_SUCCESS) {
        targets->clear();
        return error;
    }
    return table.Targets(name, targets);
}

// The name's row must be there before the target's: the second INSERT takes the id from dos_names,
// and with no such row it would add nothing and report no error. A name already present is kept
// with its older targets, and the new one is added beside them.
DWORD PushTarget(Connection &c, const std::string &name, const std::string &target) {
    Statement add_name(c, "INSERT OR IGNORE INTO dos_names (name) VALUES (?)");
    add_name.Bind(1, name);
    if (const DWORD error = Run(add_name); error != ERROR_SUCCESS)
        return error;
    Statement add_target(c, "INSERT INTO dos_targets (name_id, target) "
                            "SELECT id, ? FROM dos_names WHERE name = ?");
    add_target.Bind(1, target).Bind(2, name);
    return Run(add_target);
}

DWORD RemoveTarget(Connection &c, const std::string &name, const std::string &target) {
    // The highest seq is the newest mapping. If the name maps to the same target at seq 3 and seq
    // 7, this call removes 7 and a second call removes 3.
    Statement find(c, "SELECT t.seq FROM dos_targets t JOIN dos_names n ON n.id = t.name_id "
                      "WHERE n.name = ? AND t.target = ? COLLATE NOCASE "
                      "ORDER BY t.seq DESC LIMIT 1");
    find.Bind(1, name).Bind(2, target);
    if (!find.Step())
        return find.error() != ERROR_SUCCESS ? find.error() : ERROR_FILE_NOT_FOUND;
    Statement remove(c, "DELETE FROM dos_targets WHERE seq = ?");
    // The seq is read from the row that find still stands on, so find must not be stepped again
    // before this.
    remove.Bind(1, find.Int(0));
    if (const DWORD error = Run(remove); error != ERROR_SUCCESS)
        return error;
    // This is a second write after the delete, so without a surrounding Transaction a failure here
    // would leave the target gone and its name still defined.
    return DropNamesWithoutTargets(c);
}

// Unlike RemoveTarget, finding no mapping to the target is a success here.
DWORD RemoveMappingsTo(Connection &c, const std::string &target) {
    Statement remove(c, "DELETE FROM dos_targets WHERE target = ? COLLATE NOCASE");
    remove.Bind(1, target);
    if (const DWORD error = Run(remove); error != ERROR_SUCCESS)
        return error;
    return DropNamesWithoutTargets(c);
}

DWORD ClearDosDevices(Connection &c) {
    // Targets go before the names they refer to by name_id, so a failure between the two deletes
    // leaves names without targets, not targets without a name.
    Statement targets(c, "DELETE FROM dos_targets");
    if (const DWORD error = Run(targets); error != ERROR_SUCCESS)
        return error;
    Statement names(c, "DELETE FROM dos_names");
    return Run(names);
}

DWORD ListOverrides(Connection &c, int disk, std::vector<Override> *overrides) {
    Statement q(c, "SELECT entry, number FROM partition_numbers WHERE disk = ? ORDER BY entry");
    q.Bind(1, disk);
    // A disk without overrides gives an empty list and ERROR_SUCCESS, so the caller cannot tell it
    // from an unknown disk.
    overrides->clear();
    while (q.Step())
        overrides->push_back(
            Override{static_cast<uint32_t>(q.Int(0)), static_cast<uint32_t>(q.Int(1))});
    return q.error();
}

// OR REPLACE deletes a row that breaks a uniqueness rule of the table and inserts the new one,
// where a plain INSERT would fail.
DWORD SetOverride(Connection &c, int disk, uint32_t entry, uint32_t number) {
    Statement q(c, "INSERT OR REPLACE INTO partition_numbers (disk, entry, number) "
                   "VALUES (?, ?, ?)");
    q.Bind(1, disk).Bind(2, entry).Bind(3, number);
    return Run(q);
}

DWORD DropOverrides(Connection &c, int disk) {
    Statement q(c, "DELETE FROM partition_numbers WHERE disk = ?");
    q.Bind(1, disk);
    return Run(q);
}

} // namespace tobjplat::db

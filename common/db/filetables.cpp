/*
 * Builds the SQL that stores shared files and folders in SQLite and keeps those two tables' schema
 * current. The statement builders turn an entity's fields into literal text through Num,
 * SQLString, DateSQL and SharedTimeText, and ReadRecord takes a result row back into an entity.
 * NeedsUpgrade looks for an old definition, a leftover copy table or a missing index, and Upgrade
 * repairs what it finds; AfterCreate does the matching work for a table just made. Work that must
 * happen as a whole goes through InTransaction, which joins a transaction already open on the
 * connection. Files and folders share one id counter, so both GetNextId methods must name the same
 * one.
 */
#include "common/db/filetables.h"

#include "common/db/sqlitedatabase.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

// Takes 64 bits so that file sizes fit; the 32-bit ids and properties widen without loss.
std::string Num(std::int64_t v) {
    return std::to_string(v);
}
// For created, modified and accessed, which ReadRecord parses back with YMDTextToDateTime. The
// shared column is written with SharedTimeText instead.
std::string DateSQL(TDateTime v) {
    return SQLString(DateTimeToYMDText(v));
}

// The file's columns in the order of the insert statement.
constexpr const char* kCopyColumns =
    "file_id, file_name, directory_id, file_size, file_type, created, modified, accessed, song_title, "
    "artist, album, "
    "year, duration, bitrate, samplerate, protected, width, height, resolution, bitdepth, author";

// Runs fn in a transaction of its own unless the connection already is in one.
template <class F> void InTransaction(TSQLiteDatabase& db, F&& fn) {
    // Inside an outer transaction nothing is committed here: the work stands or falls with the
    // transaction the caller began.
    if (db.InTransaction()) {
        fn();
        return;
    }
    TSQLiteTransaction transaction(db);
    // A return inside fn leaves only fn, so Commit still runs; an exception from fn skips it.
    fn();
    transaction.Commit();
}

} // namespace

// The zero padding gives 19 characters, as in "2024-03-05 07:08:09", so for four-digit years the
// text sorts in time order. Milliseconds are decoded but dropped.
std::string SharedTimeText(TDateTime value) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return buf;
}

// The source is expected to be a TFile. The memberwise assignment picks up every field of the
// class, so a field added later needs no change here.
void TFile::Assign(const TEntity& source) {
    TEntity::Assign(source);
    *this = EntityAs<TFile>(source);
}

void TDirectory::Assign(const TEntity& source) {
    TEntity::Assign(source);
    *this = EntityAs<TDirectory>(source);
}

// --- file ---

std::int32_t TFileTable::GetNextId() {
    // TDirectoryTable::GetNextId must use this same counter: with two counters a file and a folder
    // could get the same number.
    return DB().NextId("FileDir");
}

std::string TFileTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from file where file_id = " + Num(entity.Id);
}

// Plain "=" compares case-sensitively in SQLite, so "A.txt" and "a.txt" in one folder are two
// files. The file_directory index holds both columns asked for here, which spares a scan of the
// table.
std::string TFileTable::GetFindSQL(const TEntity& entity) const {
    const auto& f = EntityAs<TFile>(entity);
    return "Select file_id from file where file_name = " + SQLString(f.FileName) +
           " and directory_id = " + Num(f.DirectoryId);
}

// Columns and values are matched by position, so a column added to one list must go to the same
// place in the other. The entity's own Shared value is not used.
std::string TFileTable::GetInsertSQL(const TEntity& entity) const {
    const auto& f = EntityAs<TFile>(entity);
    // shared is written here in local time, as every other statement writes it, rather than left to
    // the column default (which would be UTC).
    return "insert into file "
           "(file_id,file_name,directory_id,file_size,file_type,created,modified,accessed,song_title,"
           "artist,album,year,duration,bitrate,samplerate,protected,width,height,resolution,bitdepth,author,"
           "shared) "
           "values (" +
           Num(f.Id) + "," + SQLString(f.FileName) + "," + Num(f.DirectoryId) + ", " + Num(f.FileSize) + "," +
           SQLString(f.FileType) + "," + DateSQL(f.Created) + "," + DateSQL(f.Modified) + "," +
           DateSQL(f.Accessed) + "," + SQLString(f.SongTitle) + "," + SQLString(f.Artist) + "," +
           SQLString(f.Album) + ", " + Num(f.Year) + ", " + Num(f.Duration) + ", " + Num(f.BitRate) + ", " +
           Num(f.SampleRate) + ", " + (f.Protected ? "1" : "0") + "," + Num(f.Width) + ", " + Num(f.Height) +
           ", " + SQLString(f.Resolution) + ", " + Num(f.BitDepth) + ", " + SQLString(f.Author) + ", " +
           SQLString(SharedTimeText(Now())) + ")";
}

// Rewrites every column but the id, so the entity must be completely filled: a field left at its
// default overwrites the stored value. Shared becomes the current time, whatever f.Shared holds.
std::string TFileTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& f = EntityAs<TFile>(entity);
    return "update file set file_name = " + SQLString(f.FileName) + ", directory_id = " + Num(f.DirectoryId) +
           ", file_size = " + Num(f.FileSize) + ", file_type = " + SQLString(f.FileType) +
           ", created = " + DateSQL(f.Created) + ", modified = " + DateSQL(f.Modified) +
           ", accessed = " + DateSQL(f.Accessed) + ", shared = " + SQLString(SharedTimeText(Now())) +
           ", song_title = " + SQLString(f.SongTitle) + ", artist = " + SQLString(f.Artist) +
           ", album = " + SQLString(f.Album) + ", year = " + Num(f.Year) + ", duration = " + Num(f.Duration) +
           ", bitrate = " + Num(f.BitRate) + ", samplerate = " + Num(f.SampleRate) +
           ", protected = " + (f.Protected ? "1" : "0") + ", width = " + Num(f.Width) +
           ", height = " + Num(f.Height) + ", resolution = " + SQLString(f.Resolution) +
           ", bitdepth = " + Num(f.BitDepth) + ", author = " + SQLString(f.Author) +
           " where file_id = " + Num(f.Id);
}

// A column absent from the result leaves its field as it was, so an entity reused for several rows
// keeps the earlier value there. The id is not set here.
void TFileTable::ReadRecord(TEntity& entity, const TSQLiteTable& t) const {
    auto& f = EntityAs<TFile>(entity);
    auto text = [&](const char* column, std::string& field) {
        const int i = t.FindField(column);
        if (i >= 0)
            field = t.FieldAsString(i);
    };
    auto integer = [&](const char* column, std::int32_t& field) {
        const int i = t.FindField(column);
        if (i >= 0)
            field = t.FieldAsInteger(i);
    };
    auto date = [&](const char* column, TDateTime& field) {
        const int i = t.FindField(column);
        if (i >= 0)
            field = YMDTextToDateTime(t.FieldAsString(i));
    };
    text("file_name", f.FileName);
    integer("directory_id", f.DirectoryId);
    // Read apart from the integer helper, whose 32-bit field could not hold a size of 2 GB or
    // more.
    if (const int i = t.FindField("file_size"); i >= 0)
        f.FileSize = t.FieldAsInt64(i);
    text("file_type", f.FileType);
    date("created", f.Created);
    date("modified", f.Modified);
    date("accessed", f.Accessed);
    date("shared", f.Shared);
    text("song_title", f.SongTitle);
    text("artist", f.Artist);
    text("album", f.Album);
    integer("year", f.Year);
    integer("duration", f.Duration);
    integer("bitrate", f.BitRate);
    integer("samplerate", f.SampleRate);
    if (const int i = t.FindField("protected"); i >= 0)
        f.Protected = t.FieldAsBoolean(i);
    integer("width", f.Width);
    integer("height", f.Height);
    text("resolution", f.Resolution);
    integer("bitdepth", f.BitDepth);
    text("author", f.Author);
}

namespace {

// SQLite keeps the text of the create statement, so the test is a plain search for "file_size
// int64". kCreateSQL must go on containing exactly that spelling: with two spaces in it, the
// rebuilt table would still count as old and be rebuilt at every check. Without a file table the
// answer is false.
bool HasOldSchema(TSQLiteDatabase& db) {
    auto t = db.GetTable("select sql from sqlite_master where name = 'file'");
    return t->Count() > 0 && t->FieldAsString(0).find("file_size int64") == std::string::npos;
}

} // namespace

namespace {

// The indexes of a friend's reads, by name and statement.
constexpr std::pair<const char*, const char*> kFileIndexes[] = {
    {TFileTable::kKindIndex, TFileTable::kKindIndexSQL},
    {TFileTable::kFolderIndex, TFileTable::kFolderIndexSQL},
    {TFileTable::kModifiedIndex, TFileTable::kModifiedIndexSQL},
};
// AfterCreate, NeedsUpgrade and Upgrade all work from this list, so an index added here is made
// with a new table and also noticed as missing in an existing one.
constexpr std::pair<const char*, const char*> kDirectoryIndexes[] = {
    {TDirectoryTable::kParentIndex, TDirectoryTable::kParentIndexSQL},
    {TDirectoryTable::kPathIndex, TDirectoryTable::kPathIndexSQL},
};

// Looks at names only. An index whose columns change needs a new name, or databases holding the
// old one are taken as up to date.
template <std::size_t N>
bool MissesIndex(TSQLiteDatabase& db, const std::pair<const char*, const char*> (&indexes)[N]) {
    for (const auto& [name, sql] : indexes)
        if (!db.IndexExists(name))
            return true;
    return false;
}

// The statements say "if not exists", so running them again, or after another process has made an
// index, does no harm.
template <std::size_t N>
void MakeIndexes(TSQLiteDatabase& db, const std::pair<const char*, const char*> (&indexes)[N]) {
    for (const auto& [name, sql] : indexes)
        db.ExecSQL(sql);
}

} // namespace

// Upgrade clears each of these three conditions, so once it has committed the next check answers
// false.
bool TFileTable::NeedsUpgrade() {
    TSQLiteDatabase& db = DB().Database();
    return HasOldSchema(db) || db.TableExists(kUpgradeCopy) || MissesIndex(db, kFileIndexes);
}

void TFileTable::Upgrade() {
    TSQLiteDatabase& db = DB().Database();
    const std::string copy = kUpgradeCopy;
    // One transaction: another process may be upgrading too (the checks are made again inside),
    // and a broken-off run leaves the old table as it was.
    InTransaction(db, [&] {
        if (HasOldSchema(db)) {
            // A copy left by an interrupted run of an older program: the old table is still whole.
            if (db.TableExists(copy))
                db.ExecSQL("drop table " + copy);
            // "create table as select" carries over column values but not the primary key or the
            // indexes, so the copy serves only as a store for the rows.
            db.ExecSQL("create table " + copy + " as select * from file");
            // The old table has to go before kCreateSQL can use its name. Its indexes go with it,
            // which is why they are made again at the end.
            db.ExecSQL("drop table file");
            db.ExecSQL(kCreateSQL);
            // Every row keeps its id and values; shared becomes the time of the upgrade.
            db.ExecSQL(std::string("insert into file (") + kCopyColumns + ", shared) select " + kCopyColumns +
                       ", " + SQLString(SharedTimeText(Now())) + " from " + copy);
            db.ExecSQL("drop table " + copy);
        } else if (db.TableExists(copy)) {
            // The new table is in place: the copy is stale. Its rows are not brought back, since files
            // unshared since then must stay unshared.
            db.ExecSQL("drop table " + copy);
        }
        // After the rows are in: one pass over them for each.
        MakeIndexes(db, kFileIndexes);
    });
}

// Unlike Upgrade, which drops a leftover copy when the table is current, this runs for a table
// just made, where such a copy may hold the only rows.
void TFileTable::AfterCreate() {
    TSQLiteDatabase& db = DB().Database();
    const std::string copy = kUpgradeCopy;
    // An older program's upgrade that was broken off after dropping the old table left the rows
    // only in its copy: bring them into the new table.
    InTransaction(db, [&] {
        // The usual case for a new database. The return leaves only the lambda, so the indexes are
        // still made below.
        if (!db.TableExists(copy))
            return;
        // Rows whose id is already in the table are passed over, since inserting them would break
        // the primary key and fail the whole statement.
        db.ExecSQL(std::string("insert into file (") + kCopyColumns + ", shared) select " + kCopyColumns +
                   ", " + SQLString(SharedTimeText(Now())) + " from " + copy +
                   " where file_id not in (select file_id from file)");
        db.ExecSQL("drop table " + copy);
    });
    MakeIndexes(db, kFileIndexes);
}

// Changes the one column, where GetUpdateSQL would rewrite the full row. An id without a row
// changes nothing.
void TFileTable::TouchShared(std::int32_t fileId) {
    RunStatement("update file set shared = " + SQLString(SharedTimeText(Now())) +
                 " where file_id = " + Num(fileId));
}

// --- directory ---

std::int32_t TDirectoryTable::GetNextId() {
    return DB().NextId("FileDir");
}

// Names only the folder's own row; files and child folders that refer to this id are not touched
// by the statement.
std::string TDirectoryTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from directory where directory_id = " + Num(entity.Id);
}

// InsertEntity reads these columns by position: 0 the id, 1 the parent, 2 the share path. Keep the
// order.
std::string TDirectoryTable::GetFindSQL(const TEntity& entity) const {
    return "Select directory_id,parent_id,share_path from directory where full_path = " +
           SQLString(EntityAs<TDirectory>(entity).FullPath);
}

std::string TDirectoryTable::GetInsertSQL(const TEntity& entity) const {
    const auto& d = EntityAs<TDirectory>(entity);
    return "insert into directory (directory_id,directory_name,full_path,share_path,parent_id) values (" +
           Num(d.Id) + "," + SQLString(d.DirectoryName) + "," + SQLString(d.FullPath) + "," +
           SQLString(d.SharePath) + "," + Num(d.ParentId) + ")";
}

// The row is found by id, so the full path, by which GetFindSQL looks folders up, can itself be
// changed.
std::string TDirectoryTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& d = EntityAs<TDirectory>(entity);
    return "update directory set directory_name = " + SQLString(d.DirectoryName) +
           ", full_path = " + SQLString(d.FullPath) + ", share_path = " + SQLString(d.SharePath) +
           ", parent_id = " + Num(d.ParentId) + " where directory_id = " + Num(d.Id);
}

// Reads by position, in the column order of kCreateSQL with the id at 0. It therefore fits "select
// *" but not the shorter result of GetFindSQL, and a new column belongs at the end.
void TDirectoryTable::ReadRecord(TEntity& entity, const TSQLiteTable& t) const {
    auto& d = EntityAs<TDirectory>(entity);
    d.DirectoryName = t.FieldAsString(1);
    d.FullPath = t.FieldAsString(2);
    d.SharePath = t.FieldAsString(3);
    d.ParentId = t.FieldAsInteger(4);
}

bool TDirectoryTable::InsertEntity(TEntity& entity) {
    auto& d = EntityAs<TDirectory>(entity);
    bool inserted = false;
    // Find and insert are one transaction, so two processes sharing the same folder make one row.
    InTransaction(DB().Database(), [&] {
        auto found = RunQuery(GetFindSQL(d));
        if (found->Count() == 0) {
            // The id is taken only once no row is found, so sharing a known folder again uses up
            // none.
            d.Id = GetNextId();
            RunStatement(GetInsertSQL(d));
            inserted = true;
            return;
        }
        // The caller's entity takes the stored id, so files added afterwards can refer to the
        // existing row.
        d.Id = found->FieldAsInteger(0);
        const std::int32_t storedParent = found->FieldAsInteger(1);
        // Nothing is written here: the entity takes its place from the row. With a stored parent
        // of 7 and an incoming 1, d.ParentId becomes 7 and d.SharePath the stored path.
        if (d.ParentId == 1) {
            d.ParentId = storedParent;
            d.SharePath = found->FieldAsString(2);
        } else if (d.ParentId != storedParent) {
            // With a stored parent of 1 and an incoming 7, the row is rewritten from d under the
            // stored id set above. The result stays false, as no row was added.
            UpdateEntity(d);
        }
    });
    return inserted;
}

void TDirectoryTable::AfterCreate() {
    MakeIndexes(DB().Database(), kDirectoryIndexes);
}

bool TDirectoryTable::NeedsUpgrade() {
    return MissesIndex(DB().Database(), kDirectoryIndexes);
}

// This table has no older layout to convert; only indexes can be missing.
void TDirectoryTable::Upgrade() {
    MakeIndexes(DB().Database(), kDirectoryIndexes);
}

// The results 0 and 1 differ: 1 is a stored folder without a parent row, 0 means that the folder
// itself is not stored.
std::int32_t TDirectoryTable::GetParentId(std::int32_t folderId) {
    auto t = RunQuery("select parent_id from directory where directory_id = " + Num(folderId));
    return t->Count() > 0 ? t->FieldAsInteger(0) : 0;
}

void CreateFileTables() {
    StartUpTables<TFileTable, TDirectoryTable>();
}

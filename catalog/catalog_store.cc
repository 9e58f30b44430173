/*
 * Keeps the catalog database: opens it and creates its tables, adds item rows with the folder,
 * piece and host rows they point to, answers whether an item is already recorded, and updates or
 * removes pieces. Open must come first; Close commits and drops all remembered state. Adding goes
 * from AddNode through the Find and Add pairs to InsertRow, with frequent statements kept prepared
 * and recent ids held in memory. Methods that update or delete piece rows call ForgetIds first, so
 * no remembered answer outlives the rows it came from. Most failures leave their SQLite code in
 * last_result_.
 */
#include "catalog/catalog_store.h"

#include <sqlite3.h>

#include "base/edition.h"
#include "catalog/catalog_statement.h"
#include "catalog/like_pattern.h"
#include "catalog/nocase_collation.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

// The catalog file format: run in this order on every open.
const char16_t* const kSchemaStatements[] = {
    u"PRAGMA synchronous = OFF;",
    u"PRAGMA journal_mode = OFF;",
    u"CREATE TABLE IF NOT EXISTS version (pruduct_id INTEGER,major_version INTEGER,"
    u"minor_version INTEGER,beta_major_version INTEGER,beta_minor_version INTEGER );",
    u"CREATE TABLE IF NOT EXISTS host (id INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(80) UNIQUE);",
    u"CREATE TABLE IF NOT EXISTS directory (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    u"path VARCHAR(32768) UNIQUE);",
    u"CREATE TABLE IF NOT EXISTS backup_file (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    u"path VARCHAR(32768),backup_time INTEGER,seq INTEGER,state INTEGER,type INTEGER,"
    u"password VARCHAR(260),password_hint VARCHAR(260),UUID VARCHAR(32), drive VARCHAR(1), "
    u"file_system INTEGER, need_space INTEGER, agent_name VARCHAR(260), volume VARCHAR(32) );",
    u"CREATE TABLE IF NOT EXISTS node (id INTEGER PRIMARY KEY AUTOINCREMENT,pid INTEGER,"
    u"name VARCHAR(32768),attribute INTEGER,type INTEGER,size INTEGER,create_time INTEGER,"
    u"modify_time INTEGER,access_time INTEGER,offset INTEGER,comp_size INTEGER,"
    u"last_fragment INTEGRE,version_number INTEGER, destination_id INTEGER, host_id INTEGER, "
    u"mft_number INTEGER, file_data_number INTEGER, source_type INTEGER, "
    u"version_path VARCHAR(32768) );",
};

// Indexes for the lookups of every backup: items by folder, and folders by
// path under ASCII case folding, which serves the host's folder patterns
// (LIKE with a literal prefix); the store's own exact folder lookup uses the
// UNIQUE index of the path. They add to the file and change no table, so
// every reader of the format reads it as before.
const char16_t* const kIndexStatements[] = {
    u"CREATE INDEX IF NOT EXISTS node_pid_index ON node(pid);",
    u"CREATE INDEX IF NOT EXISTS directory_path_nocase_index ON directory(path COLLATE NOCASE);",
};

// The condition on an item's row that makes it count as stored: its last
// portion, not flagged incomplete, with stored bytes unless the item is
// empty.
std::u16string StoredWhole() {
  // The text starts with AND, so it fits only after another condition. A row with size 500 and
  // comp_size 0 fails; one with size 0 and comp_size 0 passes if its last_fragment is nonzero and
  // has no incomplete flag.
  return FormatText(u" AND last_fragment <> 0 AND (last_fragment & %d) = 0 AND (size = 0 OR comp_size > 0)",
                    kRowItemIncomplete);
}

const char16_t kExecuteFailed[] = u"Unable to execute sql: \n";

// The escape text goes at the very end, so head has to finish with the LIKE operand it belongs to.
std::u16string WithEscape(std::u16string_view head) {
  std::u16string sql(head);
  sql += kLikeEscape;
  return sql;
}

}  // namespace

// Cuts at the last separator of either kind, which belongs to neither part: C:\data\a.txt gives
// C:\data and a.txt, and C:\a.txt gives C: as the folder. A path without a separator gives two
// empty texts, not a bare name.
void SplitCatalogPath(std::u16string_view path, std::u16string* folder, std::u16string* name) {
  size_t cut = path.find_last_of(u"\\/");
  if (cut == std::u16string_view::npos) {
    folder->clear();
    name->clear();
    return;
  }
  folder->assign(path.substr(0, cut));
  name->assign(path.substr(cut + 1));
}

CatalogStore::CatalogStore() = default;

// Pending rows are still committed here, but a failure can no longer be returned; call Close
// directly to learn of it.
CatalogStore::~CatalogStore() { Close(); }

void CatalogStore::Trace(std::u16string_view what, std::u16string_view message) const {
  if (trace_) trace_(what, message);
}

std::u16string CatalogStore::ErrorMessage() const {
  const void* message = db_ ? sqlite3_errmsg16(db_) : nullptr;
  return message ? std::u16string(static_cast<const char16_t*>(message)) : std::u16string();
}

// Clears the remembered folder, host and piece ids and the in-memory record of one folder's items.
// Prepared statements stay, since they hold no row data between uses.
void CatalogStore::ForgetIds() {
  folder_ids_.clear();
  recorded_.Forget();
  host_ = RememberedId();
  piece_ = RememberedId();
}

// Returns the prepared statement for this exact SQL text, preparing it on first use. kept_ owns it
// until Close, so callers must not hold the pointer beyond that, and they must leave it reset for
// the next user; FirstId and InsertRow do so on each path. On a hit last_result_ is not changed. A
// null return means the prepare failed and was traced under what.
CatalogStatement* CatalogStore::Kept(const std::u16string& sql, std::u16string_view what) {
  auto found = kept_.find(sql);
  if (found != kept_.end()) return found->second.get();
  auto statement = std::make_unique<CatalogStatement>(db_);
  if ((last_result_ = statement->Prepare(sql)) != SQLITE_OK) {
    Trace(what, ErrorMessage());
    return nullptr;
  }
  return kept_.emplace(sql, std::move(statement)).first->second.get();
}

// Can be called repeatedly and on a store that was never opened; without a connection it returns
// 0. A failed commit takes precedence over the result of closing, so lost rows are reported even
// if the connection closes normally.
int32_t CatalogStore::Close() {
  const int32_t committed = Commit();
  // Saved now because sqlite3_close overwrites last_result_ below.
  const int32_t commit_result = last_result_;
  batching_ = false;
  last_result_ = 0;
  catalog_path_.clear();
  ForgetIds();
  node_rows_added_ = 0;
  page_size_ = 0;
  // Finalizes the kept statements before sqlite3_close, which refuses with SQLITE_BUSY while a
  // statement of the connection is still open.
  kept_.clear();
  if (db_ == nullptr) return 0;
  last_result_ = sqlite3_close(db_);
  db_ = nullptr;
  if (committed != 0) {
    last_result_ = commit_result;
    return -1;
  }
  return last_result_ == SQLITE_OK ? 0 : -1;
}

// Ends the current batch, or does nothing and returns 0 if none is open. The next InsertRow while
// batching starts a new one.
int32_t CatalogStore::Commit() {
  if (!in_transaction_) return 0;
  in_transaction_ = false;
  rows_in_transaction_ = 0;
  if (Execute(u"COMMIT", u"Unable to commit records: ") == SQLITE_OK) return 0;
  // A commit that did not happen leaves the transaction open; end it so the
  // connection does not hold it for the next batch. Rows read since its
  // start may be gone with it.
  recorded_.Forget();
  const int32_t failed = last_result_;
  // SQLite may already have ended the transaction itself; autocommit is then back on and a
  // ROLLBACK would only fail.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  last_result_ = failed;
  return -1;
}

// Replaces any catalog that is open. Returns 0 only when the file opened and a version row exists
// or could be added; otherwise -1, with the SQLite code in last_result_ and, for path and system
// errors, a Windows code as the thread's last error.
int32_t CatalogStore::Open(std::u16string_view path) {
  Close();

  std::string linux_path;
  DWORD path_error = WindowsPathToLinux(path, &linux_path);
  if (path_error != ERROR_SUCCESS) {
    // No file name exists for this path: the same outcome as a file SQLite
    // cannot open, with the reason as the thread's last error.
    SetLastError(path_error);
    last_result_ = SQLITE_CANTOPEN;
    return -1;
  }
  // sqlite3_open16 wants UTF-16, so the translated Linux path is converted back from UTF-8.
  std::u16string native = Utf8ToUtf16(linux_path);
  last_result_ = sqlite3_open16(native.c_str(), &db_);
  if (last_result_ != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, which is what makes this
    // query possible. The handle stays in db_ and is released by the next Close or Open. When
    // there is no system error, the thread's last error is left as it was.
    if (int system_error = sqlite3_system_errno(db_); system_error != 0) {
      SetLastError(Win32ErrorFromErrno(system_error));
    }
    return -1;
  }

  // Without it the built-in collation gives the same results, more slowly.
  RegisterNocaseUtf16(db_);

  // Single failures are traced but do not stop the loop. A missing version table shows up in
  // EnsureVersionRow, whose result Open returns. On an existing catalog the CREATE statements
  // change nothing because of IF NOT EXISTS.
  for (const char16_t* sql : kSchemaStatements) Execute(sql, kExecuteFailed);
  for (const char16_t* sql : kIndexStatements) Execute(sql, kExecuteFailed);

  // Keeps the path as the caller gave it, not the Linux form; the entry listings pass it on with
  // each row.
  catalog_path_.assign(path);
  return EnsureVersionRow();
}

int32_t CatalogStore::Execute(const std::u16string& sql, std::u16string_view what) {
  CatalogStatement statement(db_);
  int rc = statement.Prepare(sql);
  if (rc != SQLITE_OK) {
    last_result_ = rc;
    Trace(what, ErrorMessage());
    return last_result_;
  }
  int step = statement.Step();
  if (step != SQLITE_ROW && step != SQLITE_DONE) Trace(what, ErrorMessage());
  last_result_ = statement.Finalize();
  // Finalize reports SQLITE_OK after a row as well, so the row is put back into the result here.
  if (last_result_ == SQLITE_OK && step == SQLITE_ROW) last_result_ = SQLITE_ROW;
  return last_result_;
}

// Any existing row is enough; its numbers are not compared with this edition. Only an empty table
// gets a new row.
int32_t CatalogStore::EnsureVersionRow() {
  const std::u16string select = u"SELECT * FROM version ";
  CatalogStatement statement(db_);
  last_result_ = statement.Prepare(select);
  if (last_result_ != SQLITE_OK) {
    Trace(select, ErrorMessage());
    return -1;
  }
  int step = statement.Step();
  last_result_ = statement.Finalize();
  if (step == SQLITE_ROW) return 0;

  // Values go in by table column order: product 0, the major version, minor 0, beta major 0, then
  // the beta minor version.
  std::u16string insert = FormatText(u"INSERT INTO version VALUES (%d,%d,%d,%d,%d)", 0,
                                     edition::CatalogMajorVersion(), 0, 0,
                                     edition::CatalogBetaMinorVersion());
  CatalogStatement add(db_);
  last_result_ = add.Prepare(insert);
  if (last_result_ == SQLITE_OK) {
    step = add.Step();
    last_result_ = add.Finalize();
    if (step == SQLITE_DONE && last_result_ == SQLITE_OK) return 0;
  }
  Trace(u"Unable to create version record: \n", ErrorMessage());
  return -1;
}

// Reads the first column of the first row from a statement that is already bound, then resets it
// for reuse. No row and an error both give -1; last_result_ tells them apart, being SQLITE_OK when
// there was simply no row.
int64_t CatalogStore::FirstId(CatalogStatement& statement, const std::u16string& sql) {
  int step = statement.Step();
  // Read before Reset, which ends the current row and makes its columns unavailable.
  int64_t id = step == SQLITE_ROW ? statement.ColumnInt64(0) : -1;
  if (step != SQLITE_ROW && step != SQLITE_DONE) Trace(sql, ErrorMessage());
  last_result_ = statement.Reset();
  return last_result_ == SQLITE_OK ? id : -1;
}

// Steps a bound INSERT and returns the new row's id, or -1. While batching, the first insert opens
// the transaction, so a batch that adds nothing never begins one.
int64_t CatalogStore::InsertRow(CatalogStatement& statement, std::u16string_view what) {
  if (batching_ && !in_transaction_) {
    if (Execute(u"BEGIN", what) != SQLITE_OK) {
      // The statement is kept for reuse, so its bindings are cleared even though it was not run.
      statement.Reset();
      return -1;
    }
    in_transaction_ = true;
  }
  int step = statement.Step();
  // After a failed insert this still holds the id of an earlier row, hence the check of step and
  // result before it is returned.
  int64_t id = sqlite3_last_insert_rowid(db_);
  if (step != SQLITE_DONE) Trace(what, ErrorMessage());
  last_result_ = statement.Reset();
  return step == SQLITE_DONE && last_result_ == SQLITE_OK ? id : -1;
}

// Page count times page size in bytes, for example 25 pages of 4096 give 102400, or -1 if either
// query fails. Close sets page_size_ to 0 so that the next catalog is asked again.
int64_t CatalogStore::DatabaseSize() {
  // A kept PRAGMA statement is compiled again at every step; the table form
  // of page_count is not, and the page size does not change while the
  // connection is open, so it is asked once.
  static const std::u16string pages = u"SELECT page_count FROM pragma_page_count()";
  static const std::u16string page_size = u"PRAGMA page_size";
  if (page_size_ <= 0) {
    CatalogStatement* size = Kept(page_size, page_size);
    if (size == nullptr) return -1;
    // FirstId serves here as a reader of one number; the value is a size, not a row id.
    page_size_ = FirstId(*size, page_size);
    if (page_size_ <= 0) return -1;
  }
  CatalogStatement* count = Kept(pages, pages);
  if (count == nullptr) return -1;
  const int64_t n = FirstId(*count, pages);
  return n < 0 ? -1 : n * page_size_;
}

// The counterpart of InsertRow for one-off UPDATE and DELETE statements: it finalizes instead of
// resetting. A statement that matched no row still succeeds with 0.
int32_t CatalogStore::ChangeRows(CatalogStatement& statement, std::u16string_view what) {
  int step = statement.Step();
  if (step != SQLITE_DONE) Trace(what, ErrorMessage());
  last_result_ = statement.Finalize();
  return step == SQLITE_DONE && last_result_ == SQLITE_OK ? 0 : -1;
}

namespace {

// Remembers `id` for `text` when it names a row.
void Remember(std::u16string_view text, int64_t id, std::u16string* kept_text, int64_t* kept_id) {
  // Misses are not remembered, otherwise a row added later would still seem absent.
  if (id <= 0) return;
  kept_text->assign(text);
  *kept_id = id;
}

}  // namespace

// Host names match without regard to ASCII case, so PC1 and pc1 share one row. Only the latest
// host is remembered, which is enough while items of one host are added in a run. Returns -1 when
// there is none.
int64_t CatalogStore::FindHost(std::u16string_view name) {
  if (host_.Matches(name)) {
    // A hit runs no SQL, so an error code from an earlier call is cleared as a successful query
    // would do.
    last_result_ = 0;
    return host_.id;
  }
  static const std::u16string sql = u"SELECT id FROM host WHERE name = ? COLLATE NOCASE";
  CatalogStatement* statement = Kept(sql, sql);
  if (statement == nullptr) return -1;
  statement->BindText(1, name);
  int64_t id = FirstId(*statement, sql);
  Remember(name, id, &host_.text, &host_.id);
  return id;
}

// Looks first because the UNIQUE constraint compares case exactly and would let PC1 and pc1 in as
// two rows.
int64_t CatalogStore::AddHost(std::u16string_view name) {
  int64_t id = FindHost(name);
  if (id > 0) return id;
  const char16_t what[] = u"Unable to create host record: \n";
  static const std::u16string sql = u"INSERT INTO host (name) VALUES (?)";
  CatalogStatement* statement = Kept(sql, what);
  if (statement == nullptr) return -1;
  statement->BindText(1, name);
  id = InsertRow(*statement, what);
  Remember(name, id, &host_.text, &host_.id);
  return id;
}

void CatalogStore::RememberFolder(std::u16string_view folder, int64_t id) {
  if (id <= 0) return;
  // The whole map is emptied when full instead of dropping single folders. That bounds memory and
  // costs at most some repeated lookups.
  if (folder_ids_.size() >= kRememberedFolders) folder_ids_.clear();
  folder_ids_.emplace(folder, id);
}

int64_t CatalogStore::FindDirectory(std::u16string_view folder) {
  // A member string serves as the key so that its buffer can be reused from call to call.
  remembered_key_.assign(folder);
  if (auto found = folder_ids_.find(remembered_key_); found != folder_ids_.end()) {
    last_result_ = 0;
    return found->second;
  }
  // Exactly as the file system spells it: on Linux "Data" and "data" are two
  // folders. The UNIQUE index on path serves the lookup.
  static const std::u16string sql = u"SELECT id FROM directory WHERE path = ?";
  CatalogStatement* statement = Kept(sql, sql);
  if (statement == nullptr) return -1;
  statement->BindText(1, folder);
  int64_t id = FirstId(*statement, sql);
  RememberFolder(folder, id);
  return id;
}

// Returns the folder's id, inserting a row only if the lookup gave none. The new id is remembered
// at once, so the next item of the same folder needs no query.
int64_t CatalogStore::AddDirectory(std::u16string_view folder) {
  int64_t id = FindDirectory(folder);
  if (id > 0) return id;
  const char16_t what[] = u"Unable to create directory record: \n";
  static const std::u16string sql = u"INSERT INTO directory (path) VALUES (?)";
  CatalogStatement* statement = Kept(sql, what);
  if (statement == nullptr) return -1;
  statement->BindText(1, folder);
  id = InsertRow(*statement, what);
  RememberFolder(folder, id);
  return id;
}

// All three values must agree, because the same piece path can occur with another backup time or
// sequence number.
bool CatalogStore::PieceMatches(int64_t backup_time, std::u16string_view piece_path,
                                int32_t seq) const {
  return piece_.Matches(piece_path) && piece_backup_time_ == backup_time && piece_seq_ == seq;
}

void CatalogStore::RememberPiece(int64_t backup_time, std::u16string_view piece_path, int32_t seq,
                                 int64_t id) {
  // Checked before anything is stored: Remember would skip the path and id, yet the time and
  // sequence below would change and no longer belong to them.
  if (id <= 0) return;
  Remember(piece_path, id, &piece_.text, &piece_.id);
  piece_backup_time_ = backup_time;
  piece_seq_ = seq;
}

// In the table a piece is identified by backup time, sequence and file name; its folder is
// ignored, so a piece recorded under another folder is still found. The remembered piece, in
// contrast, is compared by the path passed in.
int64_t CatalogStore::FindBackupFile(int64_t backup_time, std::u16string_view piece_path,
                                     int32_t seq) {
  if (PieceMatches(backup_time, piece_path, seq)) {
    last_result_ = 0;
    return piece_.id;
  }
  static const std::u16string sql =
      WithEscape(u"SELECT id FROM backup_file WHERE backup_time=? AND seq=? AND path LIKE ?");
  CatalogStatement* statement = Kept(sql, sql);
  if (statement == nullptr) return -1;
  std::u16string folder, name;
  SplitCatalogPath(piece_path, &folder, &name);
  statement->BindInt64(1, backup_time);
  statement->BindInt64(2, seq);
  statement->BindText(3, u"%\\" + LikeLiteral(name));
  int64_t id = FirstId(*statement, sql);
  RememberPiece(backup_time, piece_path, seq, id);
  return id;
}

// If the piece is already known, its id is returned and the row stays as it is: state, type, file
// system and agent name count only for a new row.
int64_t CatalogStore::AddBackupFile(int64_t backup_time, std::u16string_view piece_path,
                                    int32_t seq, int32_t state, int32_t type, int32_t file_system,
                                    std::u16string_view agent_name) {
  int64_t id = FindBackupFile(backup_time, piece_path, seq);
  if (id > 0) return id;
  const char16_t what[] = u"Unable to create backup_file record: \n";
  static const std::u16string sql =
      u"INSERT INTO backup_file (path,backup_time,seq,state,type,password,password_hint,uuid,"
      u"drive,file_system,need_space,agent_name,volume) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";
  CatalogStatement* kept = Kept(sql, what);
  if (kept == nullptr) return -1;
  CatalogStatement& statement = *kept;
  statement.BindText(1, piece_path);
  statement.BindInt64(2, backup_time);
  statement.BindInt64(3, seq);
  statement.BindInt64(4, state);
  statement.BindInt64(5, type);
  // Bound as empty texts because an unbound parameter would be stored as NULL. SetPassword can
  // fill in the password and hint later.
  statement.BindText(6, u"");
  statement.BindText(7, u"");
  statement.BindText(8, u"");
  statement.BindText(9, u"");
  statement.BindInt64(10, file_system);
  statement.BindInt64(11, 0);
  statement.BindText(12, agent_name);
  statement.BindText(13, u"");
  id = InsertRow(statement, what);
  RememberPiece(backup_time, piece_path, seq, id);
  return id;
}

// Adds one item row. The folder, piece and host rows come first because the item row stores their
// ids, and a failure in any of them stops before it is written. The entry's pid and name are
// filled in before the insert, its id only after it succeeded, so a valid id marks a row that was
// inserted.
int32_t CatalogStore::AddNode(BKCatalogEntry& entry) {
  std::u16string folder, name;
  SplitCatalogPath(entry.path, &folder, &name);
  int64_t pid = AddDirectory(folder);
  if (pid < 0) return -1;
  int64_t destination = AddBackupFile(entry.backup_time, entry.belong, entry.seq, entry.state,
                                      entry.backup_type, entry.file_system, entry.agent_name);
  if (destination < 0) return -1;
  int64_t host = AddHost(entry.host_name);
  if (host < 0) return -1;
  entry.pid = pid;
  entry.name = name;

  const char16_t what[] = u"Unable to add node record: ";
  static const std::u16string sql =
      u"INSERT INTO node (pid,name,attribute,type,size,create_time,modify_time,access_time,"
      u"offset,comp_size,last_fragment,version_number,destination_id,host_id,mft_number,"
      u"source_type,file_data_number,version_path) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  CatalogStatement* kept = Kept(sql, what);
  if (kept == nullptr) return -1;
  CatalogStatement& statement = *kept;
  statement.BindInt64(1, pid);
  statement.BindText(2, entry.name);
  statement.BindInt64(3, entry.attribute);
  statement.BindInt64(4, entry.type);
  statement.BindInt64(5, entry.size);
  statement.BindInt64(6, entry.create_time);
  statement.BindInt64(7, entry.modify_time);
  statement.BindInt64(8, entry.access_time);
  statement.BindInt64(9, entry.offset);
  statement.BindInt64(10, entry.comp_size);
  statement.BindInt64(11, entry.last_fragment);
  statement.BindInt64(12, entry.version_number);
  statement.BindInt64(13, destination);
  statement.BindInt64(14, host);
  statement.BindInt64(15, entry.mft_number);
  // Positions follow the column list of the INSERT, where source_type stands before
  // file_data_number, the reverse of the table definition.
  statement.BindInt64(16, entry.source_type);
  statement.BindInt64(17, entry.file_data_number);
  statement.BindText(18, entry.version_path);
  int64_t id = InsertRow(statement, what);
  if (id < 0) return -1;
  entry.id = id;
  // Counted so that OtherChanges can subtract the rows added here; recorded_ is told of the row
  // separately.
  ++node_rows_added_;
  recorded_.RowAdded(pid);
  // Only item rows count toward the batch limit, not new folders, pieces or hosts. When the limit
  // is reached the commit's result becomes the result of this call.
  if (in_transaction_ && ++rows_in_transaction_ >= kRowsPerTransaction) return Commit();
  return 0;
}

// Writes digest and hint exactly as given to all rows with this path, ignoring ASCII case. Returns
// 0 even if no row has the path.
int32_t CatalogStore::SetPassword(std::u16string_view piece_path, std::u16string_view digest,
                                  std::u16string_view hint) {
  ForgetIds();
  const char16_t what[] = u"Unable to update password: \n";
  CatalogStatement statement(db_);
  last_result_ =
      statement.Prepare(u"UPDATE backup_file SET password=?,password_hint=? WHERE path = ? COLLATE NOCASE");
  if (last_result_ != SQLITE_OK) {
    Trace(what, ErrorMessage());
    return -1;
  }
  statement.BindText(1, digest);
  statement.BindText(2, hint);
  statement.BindText(3, piece_path);
  return ChangeRows(statement, what);
}

// Unlike SetPassword, the old path must match exactly, including case. Forgetting comes first
// because the remembered piece may still carry the old path. A path that no row has also gives 0.
int32_t CatalogStore::RenameBackupFile(std::u16string_view old_path, std::u16string_view new_path) {
  ForgetIds();
  const char16_t what[] = u"Unable to change destination name: \n";
  CatalogStatement statement(db_);
  last_result_ = statement.Prepare(u"UPDATE backup_file SET path=? WHERE path=?");
  if (last_result_ != SQLITE_OK) {
    Trace(what, ErrorMessage());
    return -1;
  }
  statement.BindText(1, new_path);
  statement.BindText(2, old_path);
  return ChangeRows(statement, what);
}

// Counts the connection's row changes other than item rows added by AddNode. With 12 changes of
// which 9 are such items the result is 3, and one more item gives 13 - 10, still 3. A new folder
// or a changed piece raises it, which tells IsRecordedWhere that its loaded folder may be out of
// date.
int64_t CatalogStore::OtherChanges() const {
  return db_ == nullptr ? -1 : sqlite3_total_changes64(db_) - node_rows_added_;
}

// Reads the names and times of one folder's stored items into recorded_, so that later questions
// about the folder need no query. Any error discards what was read, because a partial list would
// make recorded items look new.
void CatalogStore::LoadRecorded(int64_t pid, int kind, int64_t other_changes,
                                const std::u16string& folder_sql) {
  recorded_.Start(pid, kind, other_changes);
  CatalogStatement* statement = Kept(folder_sql, folder_sql);
  if (statement == nullptr) {
    recorded_.Forget();
    return;
  }
  statement->BindInt64(1, pid);
  int step;
  while ((step = statement->Step()) == SQLITE_ROW) {
    // A refused row ends the loop with step still at SQLITE_ROW. That is not an error;
    // IsRecordedWhere checks held() before it relies on the memory.
    if (!recorded_.Add(statement->ColumnText(0), statement->ColumnInt64(1))) break;
  }
  const bool complete = step == SQLITE_DONE || step == SQLITE_ROW;
  if (!complete) Trace(folder_sql, ErrorMessage());
  if (statement->Reset() != SQLITE_OK || !complete) {
    recorded_.Forget();
    return;
  }
  recorded_.Finish();
}

// Returns 0 if the item is recorded with exactly this time and 1 if not. Failures also give 1, so
// in doubt an item is stored again rather than left out. The answer comes from the loaded folder
// if possible, otherwise from item_sql, whose parameters must be folder id, name and time in that
// order.
int32_t CatalogStore::IsRecordedWhere(std::u16string_view item_path, int64_t modify_time, int kind,
                                      const std::u16string& item_sql,
                                      const std::u16string& folder_sql) {
  std::u16string folder, name;
  SplitCatalogPath(item_path, &folder, &name);
  int64_t pid = FindDirectory(folder);
  // No folder row means no item can point to it, so the node table is not asked.
  if (pid <= 0) return 1;
  const int64_t other_changes = OtherChanges();
  if (!recorded_.Covers(pid, kind, other_changes)) {
    LoadRecorded(pid, kind, other_changes, folder_sql);
  }
  // Asked again because LoadRecorded forgets everything when it fails; the single-item query below
  // then decides.
  if (recorded_.Covers(pid, kind, other_changes) && recorded_.held()) {
    return recorded_.Contains(name, modify_time) ? 0 : 1;
  }
  CatalogStatement* statement = Kept(item_sql, item_sql);
  if (statement == nullptr) return 1;
  statement->BindInt64(1, pid);
  statement->BindText(2, name);
  statement->BindInt64(3, modify_time);
  return FirstId(*statement, item_sql) >= 0 ? 0 : 1;
}

// The folder form of each lookup keeps only rows whose name is text and whose
// time is an integer, as this store writes them: a row of another type could
// compare equal in SQL but not in memory, and is then simply not counted,
// which stores the item again rather than skipping it.
int32_t CatalogStore::IsRecorded(std::u16string_view item_path, int64_t modify_time) {
  static const std::u16string item_sql =
      u"SELECT id FROM node WHERE pid=? AND name = ? AND modify_time=?" + StoredWhole();
  static const std::u16string folder_sql =
      u"SELECT name, modify_time FROM node WHERE pid=? AND typeof(name)='text' "
      u"AND typeof(modify_time)='integer'" +
      StoredWhole();
  // The kind, 0 here and 1 in IsRecordedInSets, keeps the two questions apart: the same folder can
  // give a different list for each.
  return IsRecordedWhere(item_path, modify_time, 0, item_sql, folder_sql);
}

// As IsRecorded, but the item's piece must also be in state kSetStateFull or kSetStateKept. Items
// of incremental or retired pieces therefore count as not recorded.
int32_t CatalogStore::IsRecordedInSets(std::u16string_view item_path, int64_t modify_time) {
  static const std::u16string in_sets =
      FormatText(u" AND destination_id IN (SELECT id FROM backup_file WHERE state IN (%d,%d))",
                 kSetStateFull, kSetStateKept);
  static const std::u16string item_sql =
      u"SELECT id FROM node WHERE pid=? AND name = ? AND modify_time=?" + in_sets + StoredWhole();
  static const std::u16string folder_sql =
      u"SELECT name, modify_time FROM node WHERE pid=? AND typeof(name)='text' "
      u"AND typeof(modify_time)='integer'" +
      in_sets + StoredWhole();
  return IsRecordedWhere(item_path, modify_time, 1, item_sql, folder_sql);
}

// Returns 1 if a piece has this backup time or a later one, and -1 if the query cannot be
// prepared. The time is part of the SQL text, so a local statement is used: through Kept, each new
// time would add another entry to kept_.
int32_t CatalogStore::HasSetSince(int64_t backup_time) {
  const std::u16string query = FormatText(u"SELECT id FROM backup_file WHERE backup_time >= %I64d", backup_time);
  CatalogStatement statement(db_);
  last_result_ = statement.Prepare(query);
  if (last_result_ != SQLITE_OK) {
    Trace(query, ErrorMessage());
    return -1;
  }
  const int step = statement.Step();
  last_result_ = statement.Finalize();
  return step == SQLITE_ROW ? 1 : 0;
}

// Marks all incremental pieces as retired without deleting anything. ListRetiredPaths can then
// name them, and RemoveRetired deletes their rows, so the paths have to be listed before the
// removal.
int32_t CatalogStore::RetireBackupFiles() {
  ForgetIds();
  const char16_t what[] = u"Unable to set unused record: \n";
  CatalogStatement statement(db_);
  last_result_ = statement.Prepare(FormatText(u"UPDATE backup_file SET state=%d WHERE state=%d",
                                              kSetStateRetired, kSetStateIncremental));
  if (last_result_ != SQLITE_OK) {
    Trace(what, ErrorMessage());
    return -1;
  }
  return ChangeRows(statement, what);
}

// Deletes the rows of retired pieces and of the items stored in them. Folder and host rows stay.
int32_t CatalogStore::RemoveRetired() {
  ForgetIds();
  const char16_t nodes_what[] = u"Unable to remove unused record: \n";
  CatalogStatement nodes(db_);
  last_result_ = nodes.Prepare(FormatText(
      u"DELETE FROM node WHERE destination_id IN (select id from backup_file WHERE state = %d)",
      kSetStateRetired));
  if (last_result_ != SQLITE_OK) {
    Trace(nodes_what, ErrorMessage());
    return -1;
  }
  // Items must go first: their DELETE finds them through the backup_file rows that the second one
  // removes. Stopping here on failure keeps those rows, so the removal can be repeated.
  if (ChangeRows(nodes, nodes_what) != 0) return -1;

  const char16_t pieces_what[] = u"Unable to remove unused backup file: \n";
  CatalogStatement pieces(db_);
  last_result_ =
      pieces.Prepare(FormatText(u"DELETE FROM backup_file WHERE state = %d", kSetStateRetired));
  if (last_result_ != SQLITE_OK) {
    Trace(pieces_what, ErrorMessage());
    return -1;
  }
  return ChangeRows(pieces, pieces_what);
}

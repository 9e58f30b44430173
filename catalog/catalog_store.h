// CatalogStore: one open catalog database (".CAL"), a SQLite 3 file in
// UTF-16 encoding that records the container pieces of a job's backups, the
// folders and computers items came from, and one row per stored portion.
//
// Contract shared by every operation:
// - The SQLite codes of an operation's calls are kept as the last result
//   (LastResult): 0 success, 100 a row is ready, 101 done, else an error. A
//   lookup that ends normally, with or without a row, leaves 0.
// - Every statement is prepared from UTF-16 text. Nothing runs in a
//   transaction unless BatchInserts() was called: then row inserts run in
//   transactions of kRowsPerTransaction portion rows (with the folder, piece
//   and host rows they add), committed when a transaction is full, by
//   Commit() and by Close(). The statements of the lookups and inserts that a backup runs
//   for every item (hosts, folders, pieces, portions, the incremental test)
//   are prepared once per connection and reset after every use, which ends
//   the use and its lock as finalizing would; the others are prepared,
//   stepped and finalized on their own. Texts are always bound parameters;
//   only fixed numbers appear in statement texts.
// - The ids of the folder rows found or added (up to kRememberedFolders of
//   them) and of the last host and piece row are remembered while the
//   connection is open, so that the items of one folder and piece look them
//   up once: folder and host rows are never changed or removed, and every
//   operation that changes or removes piece rows forgets them all. The
//   catalog file is expected to change only through this store while it is
//   open.
// - Folder paths and item names are looked up exactly as the file system
//   spells them (names are case-sensitive on Linux), so "Data\x.txt" and
//   "data\x.txt" have folder rows of their own and the incremental test tells
//   "A.txt" from "a.txt". Lookups of hosts and pieces fold the case of ASCII
//   letters only, as SQLite's LIKE does, so spellings that differ in it share
//   one row. The given text is taken literally: "_" and
//   "%" in it match only themselves. The patterns of the listings are the
//   caller's LIKE patterns and keep their wildcards.
// - Lookups return the first matching row's id, or -1 when no row matches or
//   the statement fails. Add operations return the found id (> 0) or the new
//   row's id, -1 when the insert fails.
// - Splitting a path cuts it at its last backslash into folder and name; a
//   path without a backslash gives two empty texts.
// - Failures are passed to the diagnostic trace hook (none by default) as a
//   fixed text and SQLite's message; listings and lookups pass their
//   statement text instead of a fixed text.
//
// Paths of catalogs are Windows-form paths as the engine holds them; Open
// turns them into the local file name. The store keeps the given path (of
// any length) and copies it into every entry a listing returns.
//
// A store is used by one thread at a time. Destruction closes it.
#ifndef KESTRUN_CATALOG_CATALOG_STORE_H_
#define KESTRUN_CATALOG_CATALOG_STORE_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "catalog/recorded_names.h"
#include "include/kestrun.h"

struct sqlite3;
class CatalogStatement;

// Receives (fixed text or statement text, SQLite's message) of a failure.
using CatalogTraceHook = std::function<void(std::u16string_view what, std::u16string_view message)>;

// backup_file.state values.
enum CatalogSetState : int32_t {
  kSetStateFull = 0,
  kSetStateIncremental = 1,
  kSetStateKept = 2,
  kSetStateRetired = 3,
  kSetStateHidden = 5,
};

// A bit of node.last_fragment: the item's source could not be opened, or
// not read to its end, so its stored data is missing or short. Set on the
// item's last row (with 1 when data was stored: that row is still its last
// portion); readers that only test last_fragment for non-zero read the rows
// as before.
constexpr int64_t kRowItemIncomplete = 0x10;

class CatalogStore {
 public:
  CatalogStore();
  ~CatalogStore();
  CatalogStore(const CatalogStore&) = delete;
  CatalogStore& operator=(const CatalogStore&) = delete;

  // Closes the store, opens (creating when missing) the catalog at `path`,
  // registers NOCASE for UTF-16 text on the connection (nocase_collation.h),
  // makes the schema and its lookup indexes, and ensures the version row.
  // Statements that fail are traced and do not stop the open; only the
  // version row decides the result: 0, or -1 with the SQLite code kept (a
  // file that is not a database leaves SQLITE_NOTADB).
  int32_t Open(std::u16string_view path);

  // Commits an open batch of inserts, then closes the connection if open.
  // 0, or -1 when the commit or the close reported an error.
  int32_t Close();

  // From now until Close, row inserts run in transactions of
  // kRowsPerTransaction portion rows instead of one each: a file lock and a write of
  // the changed pages per transaction, not per row. Rows are visible to
  // this connection at once; other readers of the file see them after the
  // commit, so a caller commits before anything reads the file itself.
  static constexpr int kRowsPerTransaction = 1000;
  void BatchInserts() { batching_ = true; }
  // Commits the open batch, if any. 0, or -1 with the SQLite code kept
  // (traced as "Unable to commit records: ").
  int32_t Commit();
  // True while a batch holds rows not yet committed.
  bool InTransaction() const { return in_transaction_; }
  // The size in bytes the file has once everything added is committed
  // (pages times page size), asked of the connection rather than the file
  // system; -1 when it cannot be had.
  int64_t DatabaseSize();

  int32_t LastResult() const { return last_result_; }
  bool IsOpen() const { return db_ != nullptr; }
  const std::u16string& CatalogPath() const { return catalog_path_; }
  void SetTraceHook(CatalogTraceHook hook) { trace_ = std::move(hook); }

  int64_t FindHost(std::u16string_view name);
  int64_t AddHost(std::u16string_view name);
  int64_t FindDirectory(std::u16string_view folder);
  int64_t AddDirectory(std::u16string_view folder);

  // A piece row with this backup time and seq whose path ends in a backslash
  // and the name part of `piece_path`; the folder part is not compared.
  int64_t FindBackupFile(int64_t backup_time, std::u16string_view piece_path, int32_t seq);
  int64_t AddBackupFile(int64_t backup_time, std::u16string_view piece_path, int32_t seq,
                        int32_t state, int32_t type, int32_t file_system,
                        std::u16string_view agent_name);

  // Records one portion: folder, piece and host rows are found or added, then
  // a node row is inserted. Sets entry.pid, entry.name (the name part of
  // entry.path) and entry.id; entry.destination_id is left as it is. 0 or -1.
  int32_t AddNode(BKCatalogEntry& entry);

  // Every piece row whose path matches `piece_path` gets digest and hint.
  int32_t SetPassword(std::u16string_view piece_path, std::u16string_view digest,
                      std::u16string_view hint);
  // Every piece row whose path equals `old_path` exactly gets `new_path`.
  int32_t RenameBackupFile(std::u16string_view old_path, std::u16string_view new_path);

  // 0 when the item is recorded with this last-write time (in any set,
  // hidden ones included): its last portion's row is there, not flagged
  // incomplete, and carries stored bytes unless the item is empty. 1
  // otherwise or on failure, so an item whose earlier read failed is stored
  // again.
  int32_t IsRecorded(std::u16string_view item_path, int64_t modify_time);
  // As IsRecorded, counting only portions in pieces of state 0 or 2.
  int32_t IsRecordedInSets(std::u16string_view item_path, int64_t modify_time);

  // 1 when a piece row carries a backup time at or after `backup_time`, 0
  // when none does, -1 when the lookup cannot be prepared.
  int32_t HasSetSince(int64_t backup_time);

  // Incremental pieces (state 1) become retired (state 3).
  int32_t RetireBackupFiles();
  // Removes the portions of retired pieces, then the retired piece rows.
  int32_t RemoveRetired();
  // Appends the paths of the retired pieces.
  int32_t ListRetiredPaths(std::list<std::u16string>& paths);
  // Appends the path of every piece row, whatever its state (hidden and
  // retired sets included). 0, or -1 when the rows cannot be read to the end.
  int32_t ListAllPiecePaths(std::list<std::u16string>& paths);

  // Listings append to the caller's list. They fail (-1) only when their
  // statement cannot be prepared; a step error ends the list early with 0.
  // Hidden sets (state 5) and portions whose piece row is gone are left out.
  int32_t ListBackupFiles(std::list<BKBackupFileEntry>& list);
  // The first visible piece row (by path) named like `piece_path`'s name
  // part in any folder. 0 found, -1 not found or failed.
  int32_t FindBackupFileEntry(std::u16string_view piece_path, BKBackupFileEntry& entry);
  // Entries ordered by full path, then row id.
  int32_t ListEntries(std::list<BKCatalogEntry>& list);
  // The portions of every set that has a piece whose path matches `pattern`.
  int32_t ListEntriesOfSet(std::list<BKCatalogEntry>& list, std::u16string_view pattern);
  // The portions whose parent folder's path matches `pattern`.
  int32_t ListEntriesInFolder(std::list<BKCatalogEntry>& list, std::u16string_view pattern);
  // ListEntries, then the extension filter over the whole list (records
  // already in it included): see extension_filter.h.
  int32_t ListEntriesByExtension(std::list<BKCatalogEntry>& list, std::u16string_view extensions);

 private:
  // The kept statement of `sql`, prepared on first use; null after tracing
  // when the prepare failed (its code is kept as the last result).
  CatalogStatement* Kept(const std::u16string& sql, std::u16string_view what);
  // Appends the first column of every row of `sql`; `complete` tells
  // whether the rows were read to the end. -1 when it cannot be prepared.
  int32_t AppendPiecePaths(std::list<std::u16string>& paths, const std::u16string& sql,
                           bool* complete);
  // Forgets the remembered ids of folder, host and piece rows.
  void ForgetIds();
  void RememberFolder(std::u16string_view folder, int64_t id);
  bool PieceMatches(int64_t backup_time, std::u16string_view piece_path, int32_t seq) const;
  void RememberPiece(int64_t backup_time, std::u16string_view piece_path, int32_t seq, int64_t id);

  // Prepares, steps once and finalizes `sql`, keeping the result; on failure
  // traces `what`. Returns the kept result (100 when the step gave a row).
  int32_t Execute(const std::u16string& sql, std::u16string_view what);
  int32_t EnsureVersionRow();

  // Runs a kept lookup: the first row's column 0, or -1. Resets it.
  int64_t FirstId(CatalogStatement& statement, const std::u16string& sql);
  // Runs a kept insert: the new row id, or -1 after tracing `what`. Resets it.
  int64_t InsertRow(CatalogStatement& statement, std::u16string_view what);
  // Runs a prepared update or delete: 0, or -1 after tracing `what`.
  int32_t ChangeRows(CatalogStatement& statement, std::u16string_view what);
  // The incremental lookup of IsRecorded (kind 0) or IsRecordedInSets
  // (kind 1): `item_sql` finds one item's row (folder id, name, time);
  // `folder_sql` lists the counting (name, time) pairs of a folder id, read
  // once per folder into recorded_.
  int32_t IsRecordedWhere(std::u16string_view item_path, int64_t modify_time, int kind,
                          const std::u16string& item_sql, const std::u16string& folder_sql);
  // Reads folder `pid`'s pairs into recorded_; leaves it empty on failure.
  void LoadRecorded(int64_t pid, int kind, int64_t other_changes, const std::u16string& folder_sql);
  // Changes this connection made other than node rows added by AddNode.
  int64_t OtherChanges() const;
  // Appends one entry per row of a listing statement whose parameter 1, if
  // any, is `pattern`.
  int32_t AppendEntries(std::list<BKCatalogEntry>& list, const std::u16string& sql,
                        const std::u16string* pattern);
  int32_t AppendBackupFiles(std::list<BKBackupFileEntry>& list, const std::u16string& sql,
                            const std::u16string* pattern, bool first_only);

  void Trace(std::u16string_view what, std::u16string_view message) const;
  std::u16string ErrorMessage() const;

  // A remembered row id and the exact text it was found or added for.
  struct RememberedId {
    std::u16string text;
    int64_t id = -1;
    bool Matches(std::u16string_view key) const { return id > 0 && text == key; }
  };

  sqlite3* db_ = nullptr;
  bool batching_ = false;
  bool in_transaction_ = false;
  int rows_in_transaction_ = 0;
  // Finalized before the connection closes.
  std::unordered_map<std::u16string, std::unique_ptr<CatalogStatement>> kept_;
  static constexpr size_t kRememberedFolders = 4096;
  std::unordered_map<std::u16string, int64_t> folder_ids_;
  std::u16string remembered_key_;  // reused for the lookups in folder_ids_
  RememberedId host_;
  RememberedId piece_;  // for piece_backup_time_ and piece_seq_
  int64_t piece_backup_time_ = 0;
  int32_t piece_seq_ = 0;
  int32_t last_result_ = 0;
  std::u16string catalog_path_;
  RecordedNames recorded_;
  int64_t node_rows_added_ = 0;
  int64_t page_size_ = 0;  // asked once per connection by DatabaseSize
  CatalogTraceHook trace_;
};

// Cuts `path` at its last separator, '\' or '/' (a name in the engine's
// form never holds either); without one both are empty.
void SplitCatalogPath(std::u16string_view path, std::u16string* folder, std::u16string* name);

#endif  // KESTRUN_CATALOG_CATALOG_STORE_H_

// The listings of CatalogStore: piece rows and portion entries.
#include <sqlite3.h>

#include "catalog/catalog_statement.h"
#include "catalog/catalog_store.h"
#include "catalog/entry_rows.h"
#include "catalog/extension_filter.h"
#include "catalog/like_pattern.h"
#include "platform/format.h"

namespace {

// Turns backup_file rows and item entries into lists. The listings build SQL text and pass it to
// the Append helpers, which prepare, bind, step and finalize a local CatalogStatement and push one
// element per row. Lists are appended to, not cleared first. The helpers return -1 only when the
// prepare fails; a failure while stepping is traced and its code stays in last_result_.
const char16_t kBackupFileColumns[] =
    u"SELECT id,path,backup_time,seq,state,type,password,password_hint,uuid,drive,file_system,"
    u"need_space,agent_name,volume FROM backup_file WHERE ";

// The indexes follow the column order of kBackupFileColumns, so a column added or moved there must
// change here too.
BKBackupFileEntry BackupFileFromRow(const CatalogStatement& row) {
  BKBackupFileEntry entry;
  entry.id = row.ColumnInt64(0);
  entry.path = row.ColumnText(1);
  entry.backup_time = row.ColumnInt64(2);
  entry.seq = static_cast<int32_t>(row.ColumnInt64(3));
  entry.state = static_cast<int32_t>(row.ColumnInt64(4));
  entry.type = static_cast<int32_t>(row.ColumnInt64(5));
  entry.password = row.ColumnText(6);
  entry.password_hint = row.ColumnText(7);
  entry.uuid = row.ColumnText(8);
  std::u16string drive = row.ColumnText(9);
  // Only the first UTF-16 unit counts: a text of C: gives C, and an empty or NULL column gives the
  // null character.
  entry.drive = drive.empty() ? u'\0' : drive[0];
  entry.file_system = static_cast<int32_t>(row.ColumnInt64(10));
  entry.need_space = row.ColumnInt64(11);
  entry.agent_name = row.ColumnText(12);
  entry.volume = row.ColumnText(13);
  return entry;
}

}  // namespace

int32_t CatalogStore::AppendEntries(std::list<BKCatalogEntry>& list, const std::u16string& sql,
                                    const std::u16string* pattern) {
  CatalogStatement statement(db_);
  if ((last_result_ = statement.Prepare(sql)) != SQLITE_OK) {
    Trace(sql, ErrorMessage());
    return -1;
  }
  if (pattern != nullptr) statement.BindText(1, *pattern);
  int step;
  while ((step = statement.Step()) == SQLITE_ROW) list.push_back(EntryFromRow(statement, catalog_path_));
  if (step != SQLITE_DONE) Trace(sql, ErrorMessage());
  last_result_ = statement.Finalize();
  return 0;
}

int32_t CatalogStore::AppendBackupFiles(std::list<BKBackupFileEntry>& list,
                                        const std::u16string& sql, const std::u16string* pattern,
                                        bool first_only) {
  CatalogStatement statement(db_);
  if ((last_result_ = statement.Prepare(sql)) != SQLITE_OK) {
    Trace(sql, ErrorMessage());
    return -1;
  }
  if (pattern != nullptr) statement.BindText(1, *pattern);
  int step;
  while ((step = statement.Step()) == SQLITE_ROW) {
    list.push_back(BackupFileFromRow(statement));
    // Leaves step at SQLITE_ROW, which is why the check after the loop accepts that code besides
    // SQLITE_DONE.
    if (first_only) break;
  }
  if (step != SQLITE_DONE && step != SQLITE_ROW) Trace(sql, ErrorMessage());
  last_result_ = statement.Finalize();
  return 0;
}

// After a successful prepare, complete tells whether the rows ran out (true) or a step failed
// partway (false). Both return 0 and keep the paths read so far.
int32_t CatalogStore::AppendPiecePaths(std::list<std::u16string>& paths, const std::u16string& sql,
                                       bool* complete) {
  CatalogStatement statement(db_);
  if ((last_result_ = statement.Prepare(sql)) != SQLITE_OK) {
    Trace(sql, ErrorMessage());
    return -1;
  }
  int step;
  while ((step = statement.Step()) == SQLITE_ROW) paths.push_back(statement.ColumnText(0));
  if (step != SQLITE_DONE) Trace(sql, ErrorMessage());
  *complete = step == SQLITE_DONE;
  last_result_ = statement.Finalize();
  return 0;
}

int32_t CatalogStore::ListRetiredPaths(std::list<std::u16string>& paths) {
  const std::u16string sql = FormatText(u"SELECT path FROM backup_file WHERE state=%d", kSetStateRetired);
  bool complete = false;
  return AppendPiecePaths(paths, sql, &complete);
}

// Stricter than ListRetiredPaths: an interrupted read also gives -1, so 0 means the whole table
// was read.
int32_t CatalogStore::ListAllPiecePaths(std::list<std::u16string>& paths) {
  bool complete = false;
  if (AppendPiecePaths(paths, u"SELECT path FROM backup_file ORDER BY path ASC", &complete) != 0)
    return -1;
  return complete ? 0 : -1;
}

// Rows with a NULL state are left out too, since NOT IN yields NULL for them.
int32_t CatalogStore::ListBackupFiles(std::list<BKBackupFileEntry>& list) {
  const std::u16string sql = std::u16string(kBackupFileColumns) +
                             FormatText(u"state NOT IN (%d) ORDER BY path ASC", kSetStateHidden);
  return AppendBackupFiles(list, sql, nullptr, false);
}

// Looks a piece up by file name, not by folder: D:\new\p1.bin also finds a row stored as
// E:\old\p1.bin. If several rows match, the first in path order wins. On failure or no match the
// result is -1 and entry is untouched.
int32_t CatalogStore::FindBackupFileEntry(std::u16string_view piece_path, BKBackupFileEntry& entry) {
  std::u16string sql = std::u16string(kBackupFileColumns) + u"path LIKE ?" + kLikeEscape +
                       FormatText(u" AND state NOT IN (%d) ORDER BY path ASC", kSetStateHidden);
  std::u16string folder, name;
  SplitCatalogPath(piece_path, &folder, &name);
  const std::u16string pattern = u"%\\" + LikeLiteral(name);
  std::list<BKBackupFileEntry> found;
  if (AppendBackupFiles(found, sql, &pattern, true) != 0 || found.empty()) return -1;
  entry = std::move(found.front());
  return 0;
}

int32_t CatalogStore::ListEntries(std::list<BKCatalogEntry>& list) {
  return AppendEntries(list, EntryListingStatement(u""), nullptr);
}

// Selects by backup time, so one matching piece brings in the entries of all pieces that share its
// time. The condition ends in AND because EntryListingStatement continues it.
int32_t CatalogStore::ListEntriesOfSet(std::list<BKCatalogEntry>& list, std::u16string_view pattern) {
  const std::u16string bound(pattern);
  return AppendEntries(
      list,
      EntryListingStatement(u"backup_time IN (SELECT backup_time FROM backup_file WHERE path LIKE ?) AND "),
      &bound);
}

int32_t CatalogStore::ListEntriesInFolder(std::list<BKCatalogEntry>& list,
                                          std::u16string_view pattern) {
  const std::u16string bound(pattern);
  return AppendEntries(list,
                       EntryListingStatement(u"pid IN (SELECT id FROM directory WHERE path LIKE ?) AND "),
                       &bound);
}

int32_t CatalogStore::ListEntriesByExtension(std::list<BKCatalogEntry>& list,
                                             std::u16string_view extensions) {
  if (ListEntries(list) != 0) return -1;
  // The filter gets the whole list, including entries that were in it before this call.
  FilterByExtension(list, extensions);
  return 0;
}

/*
 * Lists the entries of a catalog database opened read-only and passes them to a visitor in groups
 * that share a path. ForEachPath builds the SQL condition from the selection; when there is a
 * filter, it registers two SQL functions through which SQLite calls back into that filter while
 * the statement steps. Both functions share one FilterCall, which remembers the folder last
 * entered so that runs of rows from one folder need a single path lookup.
 */
#include "catalog/catalog_entry_reader.h"

#include <sqlite3.h>

#include "catalog/catalog_statement.h"
#include "catalog/entry_rows.h"
#include "catalog/like_pattern.h"
#include "catalog/nocase_collation.h"

namespace {

// The functions through which the statement asks a selection's filter.
constexpr char kRowFunction[] = "kestrun_row_wanted";
constexpr char kFolderFunction[] = "kestrun_folder_may_hold";

// The conditions a selection adds, in this order; each ends in "AND ".
const char16_t kOfSet[] = u"backup_time IN (SELECT backup_time FROM backup_file WHERE path LIKE ?1) AND ";
// The parameters are numbered explicitly, so this condition also works when the ?1 condition is
// absent. Unlike the set pattern, the folder is matched with '!' as escape, which lets its own
// wildcard characters count as plain text.
const char16_t kInFolder[] = u"pid IN (SELECT id FROM directory WHERE path LIKE ?2 ESCAPE '!') AND ";
const char16_t kFoldersTheFilterKeeps[] =
    u"pid IN (SELECT id FROM directory WHERE kestrun_folder_may_hold(path)) AND ";
const char16_t kRowsTheFilterKeeps[] = u"kestrun_row_wanted(pid, name) AND ";
const char16_t kFolderPath[] = u"SELECT path FROM directory WHERE id=?1";

constexpr int kSetPatternParameter = 1;
constexpr int kFolderParameter = 2;

// The text is fetched before its size because the fetch may convert the value to UTF-16. SQLite
// counts bytes, so 10 bytes give 5 units. The view borrows SQLite's memory and must not be kept
// beyond the callback.
std::u16string_view TextOf(sqlite3_value* value) {
  const void* text = sqlite3_value_text16(value);
  if (text == nullptr) return {};
  return std::u16string_view(static_cast<const char16_t*>(text),
                             static_cast<size_t>(sqlite3_value_bytes16(value)) / sizeof(char16_t));
}

// What the SQL functions of one ForEachPath work with.
struct FilterCall {
  EntryFilter* filter = nullptr;
  CatalogStatement* folder_path = nullptr;
  bool entered = false;
  // Kept apart from folder_id because SQLite reads a NULL id as 0, which would otherwise look like
  // a real folder 0.
  bool null_folder_id = false;
  int64_t folder_id = 0;
  std::u16string folder;
};

void FolderMayHold(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
  auto* call = static_cast<FilterCall*>(sqlite3_user_data(context));
  sqlite3_result_int(context, call->filter->MayHold(TextOf(values[0])) ? 1 : 0);
}

// Enters the row's folder when it is another than the last one: its path,
// or none when the folder row is missing or its path is NULL (the full
// path then concatenates to NULL, which the listing reads as empty).
bool EnterRowFolder(FilterCall* call, sqlite3_value* folder_value, sqlite3_context* context) {
  const bool null_id = sqlite3_value_type(folder_value) == SQLITE_NULL;
  const int64_t folder_id = sqlite3_value_int64(folder_value);
  if (call->entered && null_id == call->null_folder_id && folder_id == call->folder_id) return true;
  bool found = false;
  if (!null_id) {
    CatalogStatement& lookup = *call->folder_path;
    lookup.BindInt64(1, folder_id);
    const int step = lookup.Step();
    found = step == SQLITE_ROW && !lookup.ColumnIsNull(0);
    // Copied before Reset, since column text does not outlive the statement's current row.
    if (found) call->folder = lookup.ColumnText(0);
    lookup.Reset();
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
      sqlite3_result_error_code(context, step);
      return false;
    }
  }
  // Recorded only after a lookup without error, so the remembered id always matches the folder the
  // filter was last told about.
  call->entered = true;
  call->null_folder_id = null_id;
  call->folder_id = folder_id;
  call->filter->EnterFolder(found ? &call->folder : nullptr);
  return true;
}

void RowWanted(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
  auto* call = static_cast<FilterCall*>(sqlite3_user_data(context));
  if (!EnterRowFolder(call, values[0], context)) return;
  sqlite3_result_int(context, call->filter->Wanted(TextOf(values[1])) ? 1 : 0);
}

// Removes the functions again when the listing ends: they point at its
// FilterCall.
struct FunctionsRegistered {
  // Stays null when no filter is used, and the destructor then does nothing.
  sqlite3* db = nullptr;
  ~FunctionsRegistered() {
    if (db == nullptr) return;
    sqlite3_create_function(db, kRowFunction, 2, SQLITE_UTF16, nullptr, nullptr, nullptr, nullptr);
    sqlite3_create_function(db, kFolderFunction, 1, SQLITE_UTF16, nullptr, nullptr, nullptr, nullptr);
  }
};

}  // namespace

CatalogEntryReader::~CatalogEntryReader() { Close(); }

int32_t CatalogEntryReader::Open(const std::string& file_name, std::u16string catalog_path) {
  Close();
  // A failed open usually still leaves a handle, from which ErrorMessage can read the reason; the
  // next Close releases it.
  last_result_ = sqlite3_open_v2(file_name.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  if (last_result_ != SQLITE_OK) return -1;
  RegisterNocaseUtf16(db_);
  catalog_path_ = std::move(catalog_path);
  return 0;
}

void CatalogEntryReader::Close() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

std::u16string CatalogEntryReader::ErrorMessage() const {
  const void* message = db_ == nullptr ? nullptr : sqlite3_errmsg16(db_);
  return message == nullptr ? std::u16string() : std::u16string(static_cast<const char16_t*>(message));
}

int32_t CatalogEntryReader::ForEachPath(const Selection& selection, const PathVisitor& visit) {
  if (db_ == nullptr) {
    last_result_ = SQLITE_MISUSE;
    return -1;
  }
  std::u16string condition;
  if (selection.set_pattern) condition += kOfSet;
  if (selection.folder_literal) condition += kInFolder;
  FilterCall call;
  CatalogStatement folder_path(db_);
  // Locals are destroyed in reverse order, so the listing statement declared further down goes
  // first, then the functions are removed, and only then do folder_path and call, which they use,
  // disappear.
  FunctionsRegistered registered;
  if (selection.filter != nullptr) {
    if ((last_result_ = folder_path.Prepare(kFolderPath)) != SQLITE_OK) return -1;
    call.filter = selection.filter;
    call.folder_path = &folder_path;
    // Only this connection's own statements may call them, never a view or
    // trigger stored in the file.
    const int flags = SQLITE_UTF16 | SQLITE_DIRECTONLY;
    registered.db = db_;
    last_result_ = sqlite3_create_function(db_, kRowFunction, 2, flags, &call, RowWanted, nullptr, nullptr);
    if (last_result_ == SQLITE_OK) {
      last_result_ =
          sqlite3_create_function(db_, kFolderFunction, 1, flags, &call, FolderMayHold, nullptr, nullptr);
    }
    if (last_result_ != SQLITE_OK) return -1;
    if (selection.filter->NarrowsFolders()) condition += kFoldersTheFilterKeeps;
    condition += kRowsTheFilterKeeps;
  }
  CatalogStatement statement(db_);
  if ((last_result_ = statement.Prepare(EntryListingStatement(condition))) != SQLITE_OK) return -1;
  if (selection.set_pattern) statement.BindText(kSetPatternParameter, *selection.set_pattern);
  if (selection.folder_literal) statement.BindText(kFolderParameter, LikeLiteral(*selection.folder_literal));

  std::list<BKCatalogEntry> group;
  bool more = true;
  int step = SQLITE_DONE;
  while (more && (step = statement.Step()) == SQLITE_ROW) {
    BKCatalogEntry entry = EntryFromRow(statement, catalog_path_);
    // Only neighbouring rows are compared, so grouping relies on the listing returning equal paths
    // together. For paths A, A, B the group of two is visited when B arrives, and B after the
    // loop.
    if (!group.empty() && group.front().path != entry.path) {
      more = visit(group);
      group.clear();
    }
    group.push_back(std::move(entry));
  }
  // A visitor that stopped the listing leaves `step` at SQLITE_ROW, which is no error. After a
  // real error the unfinished group is dropped, though earlier groups have already been visited.
  if (more && step != SQLITE_DONE) {
    last_result_ = step;
    statement.Finalize();
    return -1;
  }
  if (more && !group.empty()) visit(group);
  last_result_ = statement.Finalize();
  return 0;
}

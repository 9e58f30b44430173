/*
 * Opens the catalog read-only and lets one SQL query reduce a backup set to a single row of four
 * sums, which CountSetTotals copies to the caller. When a step fails, the totals stay as they were
 * and the error text is taken from the connection before it is closed.
 */
#include "cli/set_totals.h"

#include <sqlite3.h>

#include "include/kestrun.h"

namespace cli {
namespace {

// State of backup_file rows whose set is hidden from every listing.
constexpr int kHiddenSetState = 5;

// The type and size columns are neither grouped nor aggregated: SQLite takes them from the row
// that supplied MIN(node.id), so that lone MIN must stay although its value is not read. COALESCE
// turns the NULL that SUM gives over no rows into 0.
constexpr char kTotalsQuery[] =
    "SELECT COALESCE(SUM(type = ?2), 0), COALESCE(SUM(type = ?3), 0),"
    "       COALESCE(SUM(CASE WHEN type = ?3 THEN size ELSE 0 END), 0), COALESCE(SUM(stored), 0) "
    "FROM (SELECT MIN(node.id), node.type AS type, node.size AS size,"
    "             SUM(node.comp_size) AS stored"
    "      FROM node JOIN backup_file ON backup_file.id = node.destination_id"
    "      WHERE backup_file.state NOT IN (?4) AND backup_file.backup_time IN"
    "            (SELECT backup_time FROM backup_file WHERE path LIKE ?1)"
    "      GROUP BY node.pid, node.name, backup_file.backup_time)";

// A negative sum becomes 0 instead of wrapping to a huge unsigned number.
uint64_t Count(sqlite3_stmt* statement, int column) {
  const sqlite3_int64 value = sqlite3_column_int64(statement, column);
  return value > 0 ? static_cast<uint64_t>(value) : 0;
}

}  // namespace

bool CountSetTotals(const std::string& catalog_path, const std::u16string& piece_pattern,
                    SetTotals* totals, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(catalog_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *error = std::string("cannot read the catalog: ") + sqlite3_errmsg(db);
    // SQLite can hand out a connection even when opening fails, so it is closed here too, after
    // its message was copied.
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* statement = nullptr;
  bool counted = false;
  if (sqlite3_prepare_v2(db, kTotalsQuery, -1, &statement, nullptr) == SQLITE_OK) {
    // The length is in bytes, not UTF-16 units.
    sqlite3_bind_text16(statement, 1, piece_pattern.data(),
                        static_cast<int>(piece_pattern.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 2, kEntryTypeFolder);
    sqlite3_bind_int(statement, 3, kEntryTypeFile);
    sqlite3_bind_int(statement, 4, kHiddenSetState);
    // An aggregate without an outer GROUP BY yields one row even for no input, so a pattern that
    // matches nothing succeeds with zeros.
    if (sqlite3_step(statement) == SQLITE_ROW) {
      totals->folders = Count(statement, 0);
      totals->files = Count(statement, 1);
      totals->bytes = Count(statement, 2);
      totals->stored_bytes = Count(statement, 3);
      counted = true;
    }
  }
  if (!counted) *error = std::string("cannot count the set: ") + sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return counted;
}

}  // namespace cli

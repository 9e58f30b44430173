/*
 * Opens a SQLite job log read-only and copies the rows of its log table into LogRow values, so
 * nothing in the result depends on the database once it is closed.
 */
#include "tests/support/job_log.h"

#include <sqlite3.h>

namespace kestrun_test {

std::vector<LogRow> ReadLogRows(const std::string& path) {
  std::vector<LogRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 usually hands back a handle even when it fails, and that handle must be
    // closed too.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT id,msg,error_code,is_sys,job_id,time,level,type FROM I_Orvane_Log "
                         "ORDER BY id",
                         -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      LogRow row;
      row.id = sqlite3_column_int64(statement, 0);
      const void* text = sqlite3_column_text16(statement, 1);
      // The byte count is asked for after the text, because sqlite3_column_text16 may convert the
      // value first. It counts bytes, so 6 bytes make 3 UTF-16 units.
      int bytes = sqlite3_column_bytes16(statement, 1);
      row.msg = text ? std::u16string(static_cast<const char16_t*>(text), bytes / 2) : u"";
      row.error_code = sqlite3_column_int(statement, 2);
      row.is_sys = sqlite3_column_int(statement, 3);
      row.job_id = sqlite3_column_int(statement, 4);
      row.time = sqlite3_column_int64(statement, 5);
      row.level = sqlite3_column_int(statement, 6);
      row.type = sqlite3_column_int(statement, 7);
      rows.push_back(row);
    }
  }
  // The statement goes before the connection, since sqlite3_close refuses while one is open;
  // finalizing null does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

}  // namespace kestrun_test

/*
 * Keeps one SQLite connection and appends log rows through it. Open must succeed before Append,
 * which otherwise fails with SQLITE_MISUSE. Each row is prepared, bound, stepped and finalized on
 * its own, so no statement outlives a call and Close finds none pending.
 */
#include "engine/job_log.h"

#include <sqlite3.h>

#include "platform/times.h"

namespace {

constexpr const char16_t* kSchemaStatements[] = {
    u"PRAGMA synchronous = OFF;",
    u"PRAGMA journal_mode = OFF;",
    u"CREATE TABLE IF NOT EXISTS I_Orvane_Log (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    u"msg VARCHAR(32768),error_code INTEGER,is_sys INTEGER,job_id INTEGER,time INTEGER,"
    u"level INTEGER,type INTEGER );",
};

// The binds in Append number these columns from 1 to 7, so both must change together.
constexpr const char16_t* kInsertStatement =
    u"INSERT INTO I_Orvane_Log (msg,error_code,is_sys,job_id,time,level,type) "
    u"VALUES (?,?,?,?,?,?,?);";

// Runs one statement to its end; the result is ignored by the caller.
void RunIgnoringResult(sqlite3* db, const char16_t* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare16_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
  }
  sqlite3_finalize(statement);
}

// The local wall-clock time as a FILETIME-shaped count (not UTC).
int64_t LocalWallClockNow() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  FILETIME as_file_time{};
  SystemTimeToFileTime(&local, &as_file_time);
  return FileTimeToInt64(as_file_time);
}

}  // namespace

JobLog::~JobLog() { Close(); }

int32_t JobLog::Open(const std::u16string& path) {
  Close();
  sqlite3* db = nullptr;
  int rc = sqlite3_open16(path.c_str(), &db);
  if (rc != SQLITE_OK) {
    last_result_ = rc;
    // SQLite usually hands back a handle even when the open fails, and it must still be closed;
    // closing null does nothing.
    sqlite3_close(db);
    return -1;
  }
  db_ = db;
  last_result_ = 0;
  for (const char16_t* sql : kSchemaStatements) RunIgnoringResult(db_, sql);
  return 0;
}

int32_t JobLog::Append(int32_t job_id, int32_t is_sys, int32_t error_code, int32_t type,
                       int32_t level, std::u16string_view message) {
  if (db_ == nullptr) {
    last_result_ = SQLITE_MISUSE;
    return -1;
  }
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare16_v2(db_, kInsertStatement, -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    // An empty view may hold a null pointer, which SQLite would store as NULL instead of empty
    // text. The length is in bytes: 4 units give 8.
    sqlite3_bind_text16(statement, 1, message.empty() ? u"" : message.data(),
                        static_cast<int>(message.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 2, error_code);
    sqlite3_bind_int(statement, 3, is_sys);
    sqlite3_bind_int(statement, 4, job_id);
    sqlite3_bind_int64(statement, 5, LocalWallClockNow());
    sqlite3_bind_int(statement, 6, level);
    sqlite3_bind_int(statement, 7, type);
    rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  last_result_ = rc;
  return rc == SQLITE_OK ? 0 : -1;
}

int32_t JobLog::Close() {
  if (db_ == nullptr) return 0;
  int rc = sqlite3_close(db_);
  db_ = nullptr;
  last_result_ = rc;
  return rc == SQLITE_OK ? 0 : -1;
}

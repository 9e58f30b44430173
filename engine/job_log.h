// JobLog: the job log database, a SQLite file every job appends rows to.
// The library only ever appends; hosts read it to show job histories.
//
// Each open runs the schema statements (synchronous writes and the journal
// switched off, the table created when missing), ignoring their results, so
// any existing log file with that table is used as it is.
#ifndef KESTRUN_ENGINE_JOB_LOG_H_
#define KESTRUN_ENGINE_JOB_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

class JobLog {
 public:
  JobLog() = default;
  ~JobLog();
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  // Closes a connection that is still open, then opens (creating when
  // needed) the database at `path` (a native path, UTF-16) and runs the schema
  // statements. 0, or -1 when the open itself fails.
  int32_t Open(const std::u16string& path);

  // Inserts one row; the time column is the local wall-clock time of the
  // call. 0, or -1 with the SQLite result kept as LastResult.
  int32_t Append(int32_t job_id, int32_t is_sys, int32_t error_code, int32_t type, int32_t level,
                 std::u16string_view message);

  // Closes the connection if open. 0, or -1 when the close failed.
  int32_t Close();

  int32_t LastResult() const { return last_result_; }
  bool IsOpen() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
  int32_t last_result_ = 0;
};

#endif  // KESTRUN_ENGINE_JOB_LOG_H_

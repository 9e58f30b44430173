// The rows of a job log (the SQLite file the library writes into the host
// folder's logs/), read the way any other reader of the format would.
#ifndef KESTRUN_TESTS_SUPPORT_JOB_LOG_H_
#define KESTRUN_TESTS_SUPPORT_JOB_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun_test {

struct LogRow {
  int64_t id;
  std::u16string msg;
  int32_t error_code;
  int32_t is_sys;
  int32_t job_id;
  int64_t time;
  int32_t level;
  int32_t type;
};

// Every row of the job log at `path`, in id order; empty when it cannot be read.
std::vector<LogRow> ReadLogRows(const std::string& path);

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_JOB_LOG_H_

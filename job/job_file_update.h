// The write-back after a successful backup: the job file's backup_count
// becomes the run number, and nothing else in the file changes.
#ifndef KESTRUN_JOB_JOB_FILE_UPDATE_H_
#define KESTRUN_JOB_JOB_FILE_UPDATE_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "job/job_log_sink.h"

constexpr int32_t kJobFileUnavailable = 8201;  // 0x2009
constexpr int32_t kJobFileNotSaved = 8203;     // 0x200B

// Loads the job file afresh, sets backup_count on its root to `run_number`
// and saves it in place (JobFileReader::Save). When the save fails it calls
// `switch_identity`, saves again and calls `switch_identity` once more to
// switch back. Returns 0; 8201 when the file does not load, 8203 when
// neither save succeeds, each with the row (0, reader result, 0, 3, path).
int32_t UpdateBackupCount(std::u16string_view job_file_path, int32_t run_number, const JobLogSink& log,
                          const std::function<void()>& switch_identity);

#endif  // KESTRUN_JOB_JOB_FILE_UPDATE_H_

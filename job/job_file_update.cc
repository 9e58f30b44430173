/*
 * Reloads a job file and saves it with a new backup count, trying once more under a switched
 * identity before giving up.
 */
#include "job/job_file_update.h"

#include "job/job_file_reader.h"

int32_t UpdateBackupCount(std::u16string_view job_file_path, int32_t run_number,
                          const JobLogSink& log, const std::function<void()>& switch_identity) {
  JobFileReader reader;
  if (!reader.Load(job_file_path)) {
    log(0, reader.LastResult(), kJobKindBackup, kLogLevelError, job_file_path);
    return kJobFileUnavailable;
  }
  reader.SetBackupCount(run_number);
  if (reader.Save(job_file_path)) return 0;
  if (switch_identity) switch_identity();
  bool saved = reader.Save(job_file_path);
  // Runs whatever the second save returned, so no return leaves the switched identity in place.
  if (switch_identity) switch_identity();
  if (saved) return 0;
  log(0, reader.LastResult(), kJobKindBackup, kLogLevelError, job_file_path);
  return kJobFileNotSaved;
}

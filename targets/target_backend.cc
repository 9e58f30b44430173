/*
 * Logs a failed rename; `system_error` decides the row's system mark and the job's flag.
 */
#include "targets/target_backend.h"

#include "targets/target_job.h"

void ReportRenameFailure(const TargetJob& job, int32_t error, bool system_error) {
  if (system_error) job.channel.SetSystemError(true);
  job.channel.WriteLog(system_error ? 1 : 0, error, kJobKindBackup, kLogLevelError,
                       u"Rename file error.");
}

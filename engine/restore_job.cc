/*
 * Runs one restore on an engine object and returns its result. RunRestore sets up the job, opens
 * the log, asks the host whether to go on, then prepares and restores the selection. Each way out
 * passes through EndRestore, which reports, logs and frees what the shared RestoreState holds.
 */
#include "engine/restore_job.h"

#include "engine/job_views.h"
#include "restore/restore_driver.h"
#include "restore/restore_state.h"

namespace {

// The job end: runs after every restore, whatever ended it.
int32_t EndRestore(CJobEngine& engine, const RestoreJob& job, RestoreState& state, int32_t result) {
  // Comes first, while the job log has not yet been closed and state has not been released.
  FinishOpenItems(job, state);
  if (result != 0) {
    engine.Report(kReportKindRestore, kReportCodeEndFailed, 100, engine.SystemError(), result,
                  nullptr);
  } else {
    engine.Report(kReportKindRestore, kReportCodeEndOk, 100, 0, 0, nullptr);
  }
  engine.WriteLog(0, result, kJobKindRestore, kLogLevelJobEnd, u"Job (id = 0) end.");
  engine.CloseJobLog();
  ReleaseRestore(job, state);
  return result;
}

}  // namespace

int32_t RunRestore(CJobEngine& engine, const char16_t* destination_root, uint32_t conflict_mode,
                   std::list<BKCatalogEntry>* selection, const char16_t* locator_path,
                   void* user_data, StatusCallback callback) {
  engine.StartJob(kRestoreJobId, kJobKindRestore, user_data, callback);
  // Reports take their title from this name, so clearing it gives the restore its empty title.
  engine.m_Job.m_strBaseName.clear();
  const RestoreJob job = RestoreJobOf(engine);
  StartRestoreSession();
  RestoreState state;

  int32_t result = engine.OpenJobLog();
  if (result != 0) return EndRestore(engine, job, state, result);
  engine.WriteLog(0, 0, kJobKindRestore, kLogLevelInfo, u"Job (id = 0) started.");
  int32_t answer = engine.Report(kReportKindRestore, kReportCodeStarted, 0, 0, 0, nullptr);
  // The host's non-zero answer is also the job's result, so cancelling with 77 returns 77.
  if (answer != 0) {
    engine.WriteLog(0, answer, kJobKindRestore, kLogLevelError, u"User Canceled.");
    return EndRestore(engine, job, state, answer);
  }

  result = PrepareRestore(job, state, destination_root, conflict_mode, selection, locator_path);
  if (result == 0) result = RestoreRows(job, state);
  return EndRestore(engine, job, state, result);
}

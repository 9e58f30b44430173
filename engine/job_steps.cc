/*
 * Adapts the job-reading functions, which work on a job definition and a log sink, to the engine
 * that owns both. m_strJobFilePath must be set before the job file is loaded, its options are read
 * or its backup count is updated, since those steps take the path from the engine.
 */
#include "engine/job_steps.h"

#include "engine/job_engine.h"
#include "job/job_file_update.h"
#include "job/search_types.h"
#include "platform/format.h"
#include "platform/win_types.h"
#include "system/desktop_identity.h"
#include "targets/target_file.h"
#include "system/host_folder.h"

JobLogSink LogSinkFor(CJobEngine& engine) {
  // Holds the engine by reference, so the sink must not outlive it. The write result is dropped,
  // as a lost row never stops a job.
  return [&engine](int32_t is_sys, int32_t error_code, JobKind type, LogLevel level,
                   std::u16string_view message) {
    engine.WriteLog(is_sys, error_code, type, level, message);
  };
}

std::u16string HostFolderText() {
  char16_t buffer[MAX_PATH] = {};
  if (GetHostFolder(buffer, MAX_PATH) <= 0) return std::u16string();
  return buffer;
}

std::u16string JobFilePathFor(std::u16string_view host_folder, int32_t job_id) {
  // Host folder C:\Host and job 5 give C:\Host\Jobs\5.xml.
  return FormatText(u"%s\\Jobs\\%d.xml", host_folder, job_id);
}

std::u16string AllUsersJobFilePathFor(std::u16string_view all_users_folder, int32_t job_id) {
  return FormatText(u"%s\\Vaultline\\jobs\\%d.xml", all_users_folder, job_id);
}

int32_t LoadJobFile(CJobEngine& engine, JobFileReader& reader) {
  if (reader.Load(engine.m_Job.m_strJobFilePath)) return 0;
  // The path serves as the message, and the reader's own result goes into the error column.
  engine.WriteLog(0, reader.LastResult(), kJobKindBackup, kLogLevelError,
                  engine.m_Job.m_strJobFilePath);
  return kJobFileUnavailable;
}

int32_t ReadJobOptions(CJobEngine& engine, JobFileReader& reader) {
  // Picks the overload that takes a path, a sink and a job definition, so this is not recursion.
  return ReadJobOptions(reader, engine.m_Job.m_strJobFilePath, LogSinkFor(engine), &engine.m_Job);
}

int32_t ReadJobSources(CJobEngine& engine, const JobFileReader& reader,
                       const HostReadingSteps& steps) {
  return ReadJobSources(reader, HostFolderText(), steps, LogSinkFor(engine), &engine.m_Job);
}

void ReadDestination(CJobEngine& engine, const JobFileReader& reader,
                     const std::function<void(const std::u16string& folder)>& make_folder) {
  ReadDestination(reader, &engine.m_Job.m_strDestinationFolder, make_folder, &engine.m_Job);
  // Derived from the media type as it stands after the read; a later change to that type would
  // leave this value stale.
  engine.m_Job.m_nTargetKind = TargetKindForMediaType(engine.m_Job.m_nMediaType);
}

void PrepareKnownLocations(CJobEngine& engine) { PrepareKnownLocations(&engine.m_Job); }

int32_t AddSearchType(CJobEngine& engine, std::u16string_view type_name) {
  return AddSearchType(&engine.m_Job, LogSinkFor(engine), HostFolderText(), type_name);
}

int32_t UpdateBackupCount(CJobEngine& engine) {
  // The identity switch is passed as a step, so the called function decides whether and when it
  // runs.
  return UpdateBackupCount(engine.m_Job.m_strJobFilePath, engine.m_Job.m_nRunNumber,
                           LogSinkFor(engine), [&engine] { engine.m_Identity.Switch(engine); });
}

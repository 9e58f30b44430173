#include "engine/backup_driver.h"

#include "platform/attributes.h"
#include "platform/format.h"
#include "platform/times.h"
#include "platform/win_error.h"
#include "system/host_folder.h"

namespace {

constexpr const char16_t* kBaseName = u"File and Folder Backup";

// The job start time: local date and time, milliseconds 0.
SYSTEMTIME TakeJobStartTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  now.wMilliseconds = 0;
  return now;
}

// What a backup does once its job file has been read. The catalog, container
// and selection steps are built by their own modules; until they are wired
// in here, a job that gets this far fails with a clear row rather than
// reporting a backup that stored nothing as a success.
int32_t StoreSelection(CJobEngine& engine) {
  engine.m_bSystemError = 1;
  engine.WriteLog(1, ERROR_CALL_NOT_IMPLEMENTED, 0, 3,
                  u"Storing the selection is not available in this build.");
  return ERROR_CALL_NOT_IMPLEMENTED;
}

// The job end: runs after every job, whatever ended it.
int32_t EndJob(CJobEngine& engine, int32_t result) {
  if (result != 0) {
    engine.Report(0, 1, 100, engine.m_bSystemError, result, engine.m_strDestinationFolder.c_str(),
                  nullptr);
  } else {
    engine.Report(0, 0, 100, 0, 0, nullptr, nullptr);
  }
  engine.WriteLog(0, result, 0, 1, FormatText(u"Job (id = %d) end.", engine.m_nJobId));
  engine.m_JobLog.Close();
  return result;
}

}  // namespace

int32_t InitialiseJob(CJobEngine& engine, int32_t job_id) {
  char16_t host_folder[MAX_PATH] = {};
  if (GetHostFolder(host_folder, MAX_PATH) == -1) {
    engine.WriteLog(0, kResultCannotOpen, 0, 3, host_folder);
    return kResultCannotOpen;
  }
  engine.m_strJobFilePath = FormatText(u"%s\\Jobs\\%d.xml", host_folder, job_id);
  if (GetFileAttributesW(engine.m_strJobFilePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    engine.WriteLog(0, static_cast<int32_t>(GetLastError()), 0, 3, engine.m_strJobFilePath);
    return kResultCannotOpen;
  }
  engine.m_strBaseName = kBaseName;
  int32_t answer = engine.Report(0, 3, 0, 0, 0, nullptr, nullptr);
  if (answer != 0) {
    engine.WriteLog(0, answer, 0, 3, u"User Canceled.");
    return answer;
  }
  return 0;
}

int32_t RunBackup(CJobEngine& engine, int32_t job_id, void* user_data, StatusCallback callback) {
  engine.m_pCallback = callback;
  engine.m_pUserData = user_data;
  engine.m_StatusRecord = StatusRecord{};
  engine.m_bSystemError = 0;
  engine.m_nJobId = job_id;
  engine.m_nJobKind = 0;
  engine.m_bRunningAsSelf = 1;
  engine.m_bStop = 0;
  engine.m_dwlSizeWarning = 0;
  engine.m_strContainerPath.clear();

  int32_t result = engine.OpenJobLog();
  if (result != 0) return EndJob(engine, result);
  engine.WriteLog(0, 0, 0, 0, FormatText(u"Job (id = %d) started.", job_id));
  engine.m_JobStartTime = TakeJobStartTime();

  result = InitialiseJob(engine, job_id);
  if (result != 0) return EndJob(engine, result);
  engine.WriteLog(0, 0, 0, 0, FormatText(u"Job (id = %d) read xml complete.", job_id));

  result = StoreSelection(engine);
  return EndJob(engine, result);
}

#include "engine/restore_driver.h"

#include "platform/format.h"
#include "platform/win_error.h"

namespace {

// The restore of stored items is built by its own module; until it is wired
// in here, a selection that holds rows fails with a clear row rather than
// reporting a restore that wrote nothing as a success.
int32_t RestoreRows(CJobEngine& engine, std::list<BKCatalogEntry>* selection) {
  if (selection == nullptr || selection->empty()) return 0;
  engine.m_bSystemError = 1;
  engine.WriteLog(1, ERROR_CALL_NOT_IMPLEMENTED, 1, 3,
                  u"Restoring stored items is not available in this build.");
  return ERROR_CALL_NOT_IMPLEMENTED;
}

int32_t EndRestore(CJobEngine& engine, int32_t result) {
  if (result != 0) {
    engine.Report(1, 1, 100, engine.m_bSystemError, result, nullptr, nullptr);
  } else {
    engine.Report(1, 0, 100, 0, 0, nullptr, nullptr);
  }
  engine.WriteLog(0, result, 1, 1, u"Job (id = 0) end.");
  engine.m_JobLog.Close();
  return result;
}

}  // namespace

int32_t RunRestore(CJobEngine& engine, const char16_t* /*destination_root*/,
                   uint32_t /*conflict_mode*/, std::list<BKCatalogEntry>* selection,
                   const char16_t* /*locator_path*/, void* user_data, StatusCallback callback) {
  engine.m_pCallback = callback;
  engine.m_pUserData = user_data;
  engine.m_nJobId = kRestoreJobId;
  engine.m_nJobKind = 1;
  engine.m_strBaseName.clear();

  int32_t result = engine.OpenJobLog();
  if (result != 0) return EndRestore(engine, result);
  engine.WriteLog(0, 0, 1, 0, u"Job (id = 0) started.");
  int32_t answer = engine.Report(1, 3, 0, 0, 0, nullptr, nullptr);
  if (answer != 0) {
    engine.WriteLog(0, answer, 1, 3, u"User Canceled.");
    return EndRestore(engine, answer);
  }
  result = RestoreRows(engine, selection);
  return EndRestore(engine, result);
}

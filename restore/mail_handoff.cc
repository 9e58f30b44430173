#include "restore/mail_handoff.h"

#include "engine/job_engine.h"
#include "platform/win_error.h"

int32_t MergeRestoredStore(CJobEngine& engine, std::u16string_view /*restored*/,
                           std::u16string_view /*store*/) {
  const int32_t error = static_cast<int32_t>(ERROR_CALL_NOT_IMPLEMENTED);
  engine.m_bSystemError = 1;
  engine.WriteLog(1, error, 1, 3, u"Initialize outlook backup error.");
  return error;
}

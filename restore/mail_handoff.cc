#include "restore/mail_handoff.h"

#include "restore/restore_job.h"
#include "platform/win_error.h"

int32_t MergeRestoredStore(const RestoreJob& job, std::u16string_view /*restored*/,
                           std::u16string_view /*store*/) {
  const int32_t error = static_cast<int32_t>(ERROR_CALL_NOT_IMPLEMENTED);
  job.channel.SetSystemError(true);
  job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError,
                       u"Initialize outlook backup error.");
  return error;
}

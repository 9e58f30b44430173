/*
 * Chains the mail library's start, folder listing and merge so that the first step to fail is
 * logged and the later ones are skipped. Cleanup follows on each path, and the result kept from
 * the chain is returned after it.
 */
#include "restore/mail_handoff.h"

#include <string>

#include "components/mailkeep/mailkeep.h"
#include "platform/files.h"
#include "platform/win_error.h"
#include "restore/restore_job.h"

namespace {

int32_t LogMailFailure(const RestoreJob& job, std::u16string_view message) {
  // Taken first, because the channel calls below could change the thread's last error.
  const int32_t error = static_cast<int32_t>(GetLastError());
  job.channel.SetSystemError(true);
  job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError, message);
  return error;
}

}  // namespace

int32_t MergeRestoredStore(const RestoreJob& job, std::u16string_view restored,
                           std::u16string_view store) {
  const std::u16string restored_path(restored);
  const std::u16string store_path(store);
  COutlookFacade facade;
  _OLCATALOGDATA* folders = nullptr;
  int32_t count = 0;
  int32_t result = 0;
  if (!COutlookFacade::Init(0)) {
    result = LogMailFailure(job, u"Initialize outlook backup error.");
  } else if (!facade.GetCatalog(restored_path.c_str(), &folders, &count)) {
    result = LogMailFailure(job, u"Get catalog from pst failed.");
  } else if (!facade.BackupMessage(restored_path.c_str(), store_path.c_str(), folders, count, 0)) {
    result = LogMailFailure(job, u"Synchronize pst failed.");
  }
  COutlookFacade::Term();
  // Freed only now because the merge reads this list; it is still null if Init failed.
  COutlookFacade::FreeCatalog(folders);
  DeleteFileW(restored_path.c_str());
  return result;
}

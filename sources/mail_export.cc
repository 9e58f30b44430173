/*
 * Runs the mail steps through COutlookFacade: Init, one library call, then Term, which is reached
 * even when Init or the call has failed. ExportMailItem turns the item's folders into catalog
 * records and has them copied to a temporary store, while CollectMailAutomatically passes on only
 * a destination folder. LogMailFailure turns a failed call into the code that both return.
 */
#include "sources/mail_export.h"

#include <vector>

#include "base/edition.h"
#include "components/mailkeep/mailkeep.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "sources/backup_job.h"

namespace {

int32_t LogMailFailure(const BackupJob& job, std::u16string_view message) {
  // Read before the channel is used, because the calls below can change the thread's last error.
  const int32_t error = static_cast<int32_t>(GetLastError());
  job.channel.SetSystemError(true);
  job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError, message);
  return error;
}

// Gives one record for each folder, in the item's order, with category and name filled in and the
// rest zero; an item without folders gives an empty vector.
std::vector<_OLCATALOGDATA> FolderRecords(const JobMailItem& item) {
  std::vector<_OLCATALOGDATA> records(item.m_Folders.size());
  for (size_t i = 0; i < item.m_Folders.size(); ++i) {
    records[i] = _OLCATALOGDATA{};
    records[i].category = item.m_Folders[i].m_nType;
    CopyToField(records[i].name, kMailNameFieldUnits, item.m_Folders[i].m_strName);
  }
  return records;
}

}  // namespace

// The path is written before the export is tried, so it is also set when the export fails; a
// failed Init leaves it untouched.
int32_t ExportMailItem(const BackupJob& job, const JobMailItem& item, std::u16string* temporary_path) {
  COutlookFacade facade;
  int32_t result = 0;
  // Edition 2 calls the mail store library's earlier forms, without the
  // reserved argument.
  const bool earlier_forms = edition::IsEdition2();
  if (!(earlier_forms ? COutlookFacade::Init() : COutlookFacade::Init(0))) {
    result = LogMailFailure(job, u"Initialize outlook backup error.");
  } else {
    *temporary_path = FormatText(u"%s%s", job.m_Catalog.m_strTempFolder, kTemporaryStoreName);
    const std::vector<_OLCATALOGDATA> records = FolderRecords(item);
    const int32_t count = static_cast<int32_t>(records.size());
    const char16_t* store = item.m_strStorePath.c_str();
    const bool stored = earlier_forms
                            ? facade.BackupMessage(store, temporary_path->c_str(), records.data(), count)
                            : facade.BackupMessage(store, temporary_path->c_str(), records.data(), count, 0);
    if (!stored) {
      result = LogMailFailure(job, u"Backup pst file failed.");
    }
  }
  COutlookFacade::Term();
  return result;
}

int32_t CollectMailAutomatically(const BackupJob& job) {
  // Edition 2 has no email source item and so no automatic collection.
  if (edition::IsEdition2() || job.m_Definition.m_dwCollectMail == 0) return 0;
  COutlookFacade facade;
  int32_t result = 0;
  if (!COutlookFacade::Init(0)) {
    result = LogMailFailure(job, u"Initialize outlook backup error.");
  } else if (!facade.AutoCollectMessage(job.m_Definition.m_strDestinationFolder.c_str())) {
    result = LogMailFailure(job, u"Backup pst file failed.");
  }
  COutlookFacade::Term();
  return result;
}

#include "sources/walk_steps.h"

#include "targets/catalog_lifecycle.h"
#include "catalog/file_node.h"
#include "sources/data_pump.h"
#include "sources/backup_job.h"

int32_t BackupMode(const BackupJob& job) { return job.m_Catalog.m_nBackupMode; }

uint32_t OverallProgress(const BackupJob& job) { return job.m_Container.pump.percentage; }

int32_t StoreItemData(const BackupJob& job, std::u16string_view path, const FoundEntry* found) {
  return BackUpItem(job, path, found);
}

int32_t AddCurrentToCatalog(const BackupJob& job) {
  // After a piece change inside the pump the current record is the item's
  // continuation in the new piece.
  return AddToCatalog(job, *job.m_Target.m_Links.current_record);
}

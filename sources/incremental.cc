/*
 * Decides from the backup mode and the catalog's rows whether an entry is stored, comparing
 * last-write times, not contents.
 */
#include "sources/incremental.h"

#include <cstdint>

#include "catalog/catalog_store.h"
#include "sources/backup_job.h"
#include "sources/walk_steps.h"

bool NeedsBackup(const BackupJob& job, std::u16string_view path, FILETIME last_write) {
  CatalogStore& catalog = job.m_Catalog.m_Store;
  if (!catalog.IsOpen()) return true;
  const int64_t modify_time =
      static_cast<int64_t>((uint64_t{last_write.dwHighDateTime} << 32) | last_write.dwLowDateTime);
  const int32_t recorded = BackupMode(job) == 2
                               ? catalog.IsRecordedInSets(path, modify_time)
                               : catalog.IsRecorded(path, modify_time);
  // Zero means found; a miss or a failed lookup is non-zero, so the file is stored again.
  return recorded != 0;
}

bool MustStore(const BackupJob& job, std::u16string_view path, FILETIME last_write) {
  // Mode 0 short-circuits, so a full backup runs no lookup.
  return BackupMode(job) == 0 || NeedsBackup(job, path, last_write);
}

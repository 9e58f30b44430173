// The incremental test: whether a file must be stored (again).
#ifndef KESTRUN_SOURCES_INCREMENTAL_H_
#define KESTRUN_SOURCES_INCREMENTAL_H_

#include <string_view>

#include "platform/win_types.h"

struct BackupJob;

// False only when the job's catalog already holds the item stored whole, in
// the folder of `path` (spelled exactly so), under exactly its name and with
// this last-write time (CatalogStore::IsRecorded);
// true when the folder has no row, the lookup cannot be run or no catalog is
// open. With backup mode 2 only portions in sets of state 0 or 2 count.
bool NeedsBackup(const BackupJob& job, std::u16string_view path, FILETIME last_write);

// Whether the entry must be stored in this run: always in a full backup,
// in an incremental one unless the catalog holds it unchanged.
bool MustStore(const BackupJob& job, std::u16string_view path, FILETIME last_write);

#endif  // KESTRUN_SOURCES_INCREMENTAL_H_

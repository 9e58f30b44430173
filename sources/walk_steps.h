// The steps of other subsystems that the backup walk takes for every entry,
// gathered in one place: the backup mode decided when the job's catalog was
// opened, the overall progress percentage of the data pump, the data pump
// itself and the catalog step.
#ifndef KESTRUN_SOURCES_WALK_STEPS_H_
#define KESTRUN_SOURCES_WALK_STEPS_H_

#include <cstdint>
#include <string_view>

#include "platform/find.h"

struct BackupJob;

// The backup mode: 0 full (every file is stored), 1 incremental (files the
// catalog holds unchanged are not), 2 incremental against the kept sets only.
int32_t BackupMode(const BackupJob& job);

// The overall progress percentage, 0 to 100.
uint32_t OverallProgress(const BackupJob& job);

// Pumps the data of the item at `path` into the set under the current
// record. 0, or a code; per-item read failures are reported by the pump
// itself and give 0. `found`, when the walk's folder search returned the
// item, lets the pump open it from the search's folder.
int32_t StoreItemData(const BackupJob& job, std::u16string_view path, const FoundEntry* found = nullptr);

// Adds the current record to the job's catalog. 0, or the catalog's code.
int32_t AddCurrentToCatalog(const BackupJob& job);

#endif  // KESTRUN_SOURCES_WALK_STEPS_H_

// The restore job: one restore of the catalog rows the host chose, from
// StartFileRestore to the job's result. The restore's own steps live in
// restore/restore_driver.h; this runs them on the engine object between the
// job's start and end rows and reports.
#ifndef KESTRUN_ENGINE_RESTORE_JOB_H_
#define KESTRUN_ENGINE_RESTORE_JOB_H_

#include <cstdint>
#include <list>

#include "engine/job_engine.h"

// Runs as job 40000 with an empty title. 0, or the first job-ending code.
int32_t RunRestore(CJobEngine& engine, const char16_t* destination_root, uint32_t conflict_mode,
                   std::list<BKCatalogEntry>* selection, const char16_t* locator_path,
                   void* user_data, StatusCallback callback);

#endif  // KESTRUN_ENGINE_RESTORE_JOB_H_

// The restore job driver: one restore of the catalog entries the host chose,
// from StartFileRestore to the job's result. Every restore runs as job 40000
// and always sends its end report and writes its end row.
#ifndef KESTRUN_ENGINE_RESTORE_DRIVER_H_
#define KESTRUN_ENGINE_RESTORE_DRIVER_H_

#include <cstdint>
#include <list>

#include "engine/job_engine.h"

int32_t RunRestore(CJobEngine& engine, const char16_t* destination_root, uint32_t conflict_mode,
                   std::list<BKCatalogEntry>* selection, const char16_t* locator_path,
                   void* user_data, StatusCallback callback);

#endif  // KESTRUN_ENGINE_RESTORE_DRIVER_H_

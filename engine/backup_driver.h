// The backup job driver: the whole of one backup job, from the job number
// the host gives to the job's result.
//
// The driver calls the subsystems in a fixed order, stops at the first step
// that fails or is cancelled, and always runs the same job end: the host gets
// exactly one end report and the log gets an end row, whatever happened.
#ifndef KESTRUN_ENGINE_BACKUP_DRIVER_H_
#define KESTRUN_ENGINE_BACKUP_DRIVER_H_

#include <cstdint>

#include "engine/job_engine.h"

// Runs backup job `job_id` on a fresh engine object. Returns 0 or the code
// that ended the job (a library code, a Win32 code, a SQLite code, or the
// host's non-zero answer to a progress report).
int32_t RunBackup(CJobEngine& engine, int32_t job_id, void* user_data, StatusCallback callback);

// Makes every report the host lets pass run the destination's free-space
// check (targets/space_warning.h) while a warning level and the container
// path are set. A backup does this at its start.
void WatchDestinationSpace(CJobEngine& engine);

// The job initialisation: host folder, job file, sources, destination,
// catalog. 0 or the code that ends the job.
int32_t InitialiseJob(CJobEngine& engine, int32_t job_id);

#endif  // KESTRUN_ENGINE_BACKUP_DRIVER_H_

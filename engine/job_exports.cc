// The two job exports. Each creates one engine object, runs one job on it on
// the caller's thread, destroys it and returns the job's result unchanged.
#include <new>

#include "engine/backup_driver.h"
#include "engine/restore_job.h"
#include "include/kestrun.h"

extern "C" {

KESTRUN_EXPORT int32_t StartFileBackup(int32_t job_id, void* user_data, StatusCallback callback) {
  // The engine object holds large fixed fields; keep it off the caller's stack.
  CJobEngine* engine = new (std::nothrow) CJobEngine();
  if (engine == nullptr) return kResultOutOfMemory;
  int32_t result = RunBackup(*engine, job_id, user_data, callback);
  delete engine;
  return result;
}

KESTRUN_EXPORT int32_t StartFileRestore(const char16_t* destination_root, uint32_t conflict_mode,
                                        std::list<BKCatalogEntry>* selection,
                                        const char16_t* locator_path, void* user_data,
                                        StatusCallback callback) {
  CJobEngine* engine = new (std::nothrow) CJobEngine();
  if (engine == nullptr) return kResultOutOfMemory;
  int32_t result = RunRestore(*engine, destination_root, conflict_mode, selection, locator_path,
                              user_data, callback);
  delete engine;
  return result;
}

}  // extern "C"

// Handing plain files over to the restore's workers (parallel_files.h) and
// taking back what they came to: which rows a worker may finish, the job
// thread's part of such a file (its stored bytes read, its trailer entry
// compared, its open target passed on), the report of each outcome in the
// order the files were handed over, and when the row loop must first wait
// for every file the workers hold.
#ifndef KESTRUN_RESTORE_WORKER_HANDOVER_H_
#define KESTRUN_RESTORE_WORKER_HANDOVER_H_

#include <cstddef>
#include <cstdint>

#include "include/kestrun.h"
#include "restore/restore_job.h"
#include "restore/restore_state.h"

// A file whose stored stream lies wholly in this one row and whose target
// is a plain temporary copy: one a worker can finish. Not a raw
// encrypted-file import, a mail store, a first name's content for a second
// name, or a file read incompletely at backup.
bool IsSelfContainedFile(const RestoreState& state, const BKCatalogEntry& row);

// The job thread's part of a file a worker finishes: its stored bytes read
// (with the sequential read step's CRC and progress reports), its trailer
// entry compared, and the open target passed on with them. 0, or the code
// that ends the job.
int32_t HandOverFile(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row);

// Reports the workers' files in the order they were handed over: with
// `wait` every one, else those done so far. 0, or the first code that ends
// the job (the files after it are then given up).
int32_t TakeOutcomes(const RestoreJob& job, RestoreState& state, bool wait, size_t insert_at);

// Whether the row must wait for every file the workers hold. Only a plain
// file, an empty one or a folder, each at its own place, goes on beside
// them, and only when none of them goes to its target (or, for a folder,
// below it); anything else may depend on what they bring (a second name on
// its first name, the raw import, a mail store) or on the open piece.
bool MustWaitForWorkers(const RestoreState& state, const BKCatalogEntry& row);

#endif  // KESTRUN_RESTORE_WORKER_HANDOVER_H_

// How many worker threads a restore finishes plain files on: one fewer than
// the machine's hardware threads, at most kMaxRestoreWorkers, and none on a
// single CPU, where every item takes the sequential path.
//
// The shipped library always answers that (worker_count_shipped.cc). The
// testing variant of the restore module (worker_count_override.cc) lets a
// test choose the count, 0 forcing the sequential path, so that one backup
// can be restored both ways and the results compared.
#ifndef KESTRUN_RESTORE_WORKER_COUNT_H_
#define KESTRUN_RESTORE_WORKER_COUNT_H_

#include <cstddef>

constexpr size_t kMaxRestoreWorkers = 8;

// The machine's answer, as described above.
size_t DefaultRestoreWorkerCount();

// The count a restore starting now uses.
size_t RestoreWorkerCount();

// Only in the testing variant: the count restores use from now on; a
// negative count returns to the machine's answer.
void SetRestoreWorkersForTesting(int count);

#endif  // KESTRUN_RESTORE_WORKER_COUNT_H_

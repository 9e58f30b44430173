// The shipped library's worker count: always the machine's.
#include "restore/worker_count.h"

size_t RestoreWorkerCount() { return DefaultRestoreWorkerCount(); }

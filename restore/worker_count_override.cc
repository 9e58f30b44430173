// The testing variant's worker count: the machine's unless a test chose one.
#include <atomic>

#include "restore/worker_count.h"

namespace {

std::atomic<int> g_chosen_workers{-1};

}  // namespace

size_t RestoreWorkerCount() {
  const int chosen = g_chosen_workers.load();
  return chosen < 0 ? DefaultRestoreWorkerCount() : static_cast<size_t>(chosen);
}

void SetRestoreWorkersForTesting(int count) { g_chosen_workers.store(count); }

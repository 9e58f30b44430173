/*
 * Derives the default number of restore workers from the hardware threads.
 */
#include "restore/worker_count.h"

#include <algorithm>
#include <thread>

size_t DefaultRestoreWorkerCount() {
  const size_t hardware = std::thread::hardware_concurrency();
  // Zero means unknown; subtracting one from it would wrap.
  if (hardware <= 1) return 0;
  return std::min(hardware - 1, kMaxRestoreWorkers);
}

// The testing variant's processor count: the kernel's until a test sets one.
#include <atomic>

#include "platform/processor_affinity.h"
#include "platform/processors.h"

namespace {

std::atomic<unsigned> g_chosen_count{0};  // 0: none chosen

}  // namespace

unsigned UsableProcessorCount() {
  const unsigned chosen = g_chosen_count.load();
  return chosen != 0 ? chosen : AffinityProcessorCount();
}

void SetProcessorCountForTesting(unsigned count) { g_chosen_count.store(count); }

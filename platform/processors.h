// The number of processors the process may run on, and the number of worker
// threads a job's pool starts by it (a backup's look-ahead, a restore's file
// workers).
//
// The shipped library asks the kernel for the calling thread's CPU affinity
// (processors.cc). The testing variant of the platform library
// (processors_override.cc) lets a test choose the figure, so that a test can
// run a job as on a machine with one processor, where no helper threads are
// made, and compare it with a run that has them.
#ifndef KESTRUN_PLATFORM_PROCESSORS_H_
#define KESTRUN_PLATFORM_PROCESSORS_H_

#include <algorithm>

// The processors of the calling thread's affinity; at least 1.
unsigned UsableProcessorCount();

// The most worker threads one pool of a job starts.
constexpr unsigned kMaxHelperThreads = 8;

// The worker threads a pool of a job starts beside the job's own thread:
// one per processor beyond the first, at most kMaxHelperThreads; none on a
// single processor, where the job does everything itself.
inline unsigned HelperThreadCount() {
  const unsigned processors = UsableProcessorCount();
  return processors <= 1 ? 0 : std::min(processors - 1, kMaxHelperThreads);
}

// Makes UsableProcessorCount answer `count` until set again; 0 gives the
// real figure back. Only in the testing variant of the platform library.
void SetProcessorCountForTesting(unsigned count);

#endif  // KESTRUN_PLATFORM_PROCESSORS_H_

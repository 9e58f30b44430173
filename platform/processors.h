// The number of processors the process may run on, for layers that size a
// pool of helper threads by it.
//
// The shipped library asks the kernel for the calling thread's CPU affinity
// (processors.cc). The testing variant of the platform library
// (processors_override.cc) lets a test choose the figure, so that a test can
// run a job as on a machine with one processor, where no helper threads are
// made, and compare it with a run that has them.
#ifndef KESTRUN_PLATFORM_PROCESSORS_H_
#define KESTRUN_PLATFORM_PROCESSORS_H_

// The processors of the calling thread's affinity; at least 1.
unsigned UsableProcessorCount();

// Makes UsableProcessorCount answer `count` until set again; 0 gives the
// real figure back. Only in the testing variant of the platform library.
void SetProcessorCountForTesting(unsigned count);

#endif  // KESTRUN_PLATFORM_PROCESSORS_H_

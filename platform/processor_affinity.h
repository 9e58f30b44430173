// The kernel's figure behind UsableProcessorCount (processors.h). Inside the
// layer only: both variants of the platform library answer with it.
#ifndef KESTRUN_PLATFORM_PROCESSOR_AFFINITY_H_
#define KESTRUN_PLATFORM_PROCESSOR_AFFINITY_H_

// The processors in the calling thread's CPU affinity mask; 1 when the
// kernel cannot say.
unsigned AffinityProcessorCount();

#endif  // KESTRUN_PLATFORM_PROCESSOR_AFFINITY_H_

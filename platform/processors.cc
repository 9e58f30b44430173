// The shipped library's processor count: always the kernel's.
#include "platform/processors.h"

#include "platform/processor_affinity.h"

unsigned UsableProcessorCount() { return AffinityProcessorCount(); }

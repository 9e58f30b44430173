// The destination free-space warning: once per job, when the free bytes of
// the container's volume fall below the warning level (m_dwlSizeWarning),
// the host gets a report of kind 8, code 9 with the used part of the volume
// in tenths (rounded half up) and the container path.
#ifndef KESTRUN_TARGETS_SPACE_WARNING_H_
#define KESTRUN_TARGETS_SPACE_WARNING_H_

#include <cstdint>

class JobChannel;
struct TargetState;

// Run by the backup after each report the host lets pass, while a warning
// level and the container path are set. Only local and external-disk targets are
// checked, and only until the warning was given; the warning is marked given
// before its own report, so that report's check does nothing. Measures
// m_dwlTotalDiskFreeSize. Always 0; the host's answer is ignored.
int32_t CheckSpaceWarning(TargetState& target, JobChannel& channel);

// Used part of a volume in tenths, rounded half up: 84 % gives 8, 85 % 9.
uint32_t UsedTenths(uint64_t capacity, uint64_t free_bytes);

#endif  // KESTRUN_TARGETS_SPACE_WARNING_H_

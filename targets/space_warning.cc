/*
 * Compares the free bytes of a disk target's volume, less what the piece's buffer still holds,
 * with the warning level. Below that level one log row and one report go out through the job's
 * channel, the report carrying the used part that UsedTenths rounds. The given flag in the target
 * state then ends further measuring for the job.
 */
#include "targets/space_warning.h"

#include "engine/job_channel.h"
#include "targets/target_state.h"
#include "platform/format.h"
#include "system/volume_queries.h"

// `capacity` must be above 0 and not below `free_bytes`; CheckSpaceWarning makes sure of both.
uint32_t UsedTenths(uint64_t capacity, uint64_t free_bytes) {
  const uint64_t used_percent = (capacity - free_bytes) * 100 / capacity;
  return static_cast<uint32_t>(used_percent / 10 + (used_percent % 10 >= 5 ? 1 : 0));
}

int32_t CheckSpaceWarning(TargetState& target, JobChannel& channel) {
  const int32_t kind = target.m_TargetFile.m_nKind;
  if (kind != kTargetLocalFile && kind != kTargetExternalDiskFile) return 0;
  if (target.m_bSpaceWarningGiven) return 0;

  const std::u16string& path = target.m_strContainerPath;
  // Bytes the piece's buffer holds are as good as written.
  const uint64_t measured = GetVolumeFreeBytes(path);
  const uint64_t held = target.m_TargetFile.HeldBytes();
  const uint64_t free_bytes = measured > held ? measured - held : 0;
  target.m_dwlTotalDiskFreeSize = free_bytes;
  // 0 counts as unknown, not as full, so it stays quiet.
  if (free_bytes >= target.m_dwlSizeWarning || free_bytes == 0) return 0;
  const uint64_t capacity = GetVolumeCapacity(path);
  if (capacity == 0 || capacity < free_bytes) return 0;

  channel.WriteLog(1, 0, channel.Kind(), kLogLevelWarning,
                   FormatText(u"m_dwlTotalDiskFreeSize:%I64d  m_dwlSizeWarning:%I64d", free_bytes,
                              target.m_dwlSizeWarning));
  target.m_bSpaceWarningGiven = true;
  channel.Report(kReportKindSpaceWarning, kReportCodeSpaceWarning, UsedTenths(capacity, free_bytes),
                 0, 0, path.c_str());
  return 0;
}

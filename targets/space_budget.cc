#include "targets/space_budget.h"

#include "targets/target_job.h"
#include "platform/format.h"

int32_t StartSpaceBudget(const TargetJob& job, size_t description_length) {
  TargetState& target = job.m_Target;
  target.m_dwlSpaceLeft = target.m_TargetFile.FreeSpace(job);
  if (target.m_dwlSpaceLeft <= kPieceMargin) {
    job.channel.WriteLog(0, kResultNoSpace, kJobKindBackup, kLogLevelError, u"Not enough space.");
    return kResultNoSpace;
  }
  const uint64_t reserved = kPieceMargin + kTrailerFixedBytes + 2 * uint64_t{description_length} +
                            target.m_dwIndexReserve;
  if (target.m_dwlSpaceLeft <= reserved && target.m_TargetFile.m_nKind != kTargetDiscFile) {
    // Nothing would fit: the first chunk would close the first piece under
    // its numbered name and then find no room for the next, leaving a piece
    // no catalog names. The job ends before anything is created.
    job.channel.WriteLog(0, kResultNoSpace, kJobKindBackup, kLogLevelError, u"Not enough space.");
    return kResultNoSpace;
  }
  // On a disc below the reserve nothing fits; the first chunk then asks for
  // the next disc.
  target.m_dwlSpaceLeft = target.m_dwlSpaceLeft > reserved ? target.m_dwlSpaceLeft - reserved : 0;
  return 0;
}

void ReserveIndexEntry(const TargetJob& job, std::u16string_view name) {
  TargetState& target = job.m_Target;
  const uint32_t amount = kIndexEntryFixedBytes + 2 * static_cast<uint32_t>(name.size());
  target.m_dwIndexReserve += amount;
  if (target.m_dwlSpaceLeft > amount) {
    target.m_dwlSpaceLeft -= amount;
    return;
  }
  job.channel.WriteLog(0, 0, kJobKindBackup, kLogLevelWarning,
                  FormatText(u"Disk space[%I64d] dwTestSize[%d] filename[%s]",
                             target.m_dwlSpaceLeft, amount, name));
  target.m_dwlSpaceLeft = 0;
}

void ChargeCatalogGrowth(const TargetJob& job, uint64_t catalog_size) {
  TargetState& target = job.m_Target;
  if (catalog_size <= target.m_dwlCatalogSize) return;
  const uint64_t growth = catalog_size - target.m_dwlCatalogSize;
  target.m_dwlSpaceLeft = target.m_dwlSpaceLeft > growth ? target.m_dwlSpaceLeft - growth : 0;
  target.m_dwlCatalogSize = catalog_size;
}

void ChargeStoredFile(const TargetJob& job, uint64_t bytes_in_piece) {
  TargetState& target = job.m_Target;
  target.m_dwlSpaceLeft =
      target.m_dwlSpaceLeft > bytes_in_piece ? target.m_dwlSpaceLeft - bytes_in_piece : 0;
}

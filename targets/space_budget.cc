#include "targets/space_budget.h"

#include "engine/job_engine.h"
#include "platform/format.h"

int32_t StartSpaceBudget(CJobEngine& engine, size_t description_length) {
  TargetState& target = engine.m_Target;
  target.m_dwlSpaceLeft = target.m_TargetFile.FreeSpace(engine);
  if (target.m_dwlSpaceLeft <= kPieceMargin) {
    engine.WriteLog(0, kResultNoSpace, 0, 3, u"Not enough space.");
    return kResultNoSpace;
  }
  const uint64_t reserved = kPieceMargin + kTrailerFixedBytes + 2 * uint64_t{description_length} +
                            target.m_dwIndexReserve;
  // Below the reserve nothing fits; the first chunk then opens a new piece,
  // which measures the room again and refuses it.
  target.m_dwlSpaceLeft = target.m_dwlSpaceLeft > reserved ? target.m_dwlSpaceLeft - reserved : 0;
  return 0;
}

void ReserveIndexEntry(CJobEngine& engine, std::u16string_view name) {
  TargetState& target = engine.m_Target;
  const uint32_t amount = kIndexEntryFixedBytes + 2 * static_cast<uint32_t>(name.size());
  target.m_dwIndexReserve += amount;
  if (target.m_dwlSpaceLeft > amount) {
    target.m_dwlSpaceLeft -= amount;
    return;
  }
  engine.WriteLog(0, 0, 0, 2,
                  FormatText(u"Disk space[%I64d] dwTestSize[%d] filename[%s]",
                             target.m_dwlSpaceLeft, amount, name));
  target.m_dwlSpaceLeft = 0;
}

void ChargeCatalogGrowth(CJobEngine& engine, uint64_t catalog_size) {
  TargetState& target = engine.m_Target;
  if (catalog_size <= target.m_dwlCatalogSize) return;
  const uint64_t growth = catalog_size - target.m_dwlCatalogSize;
  target.m_dwlSpaceLeft = target.m_dwlSpaceLeft > growth ? target.m_dwlSpaceLeft - growth : 0;
  target.m_dwlCatalogSize = catalog_size;
}

void ChargeStoredFile(CJobEngine& engine, uint64_t bytes_in_piece) {
  TargetState& target = engine.m_Target;
  target.m_dwlSpaceLeft =
      target.m_dwlSpaceLeft > bytes_in_piece ? target.m_dwlSpaceLeft - bytes_in_piece : 0;
}

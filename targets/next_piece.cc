/*
 * Moves a running backup from a full piece to a fresh one. The current record is completed as a
 * cut portion first, because the trailer is written from the record list. Writing that trailer
 * yields the numbered file name, so the listing check, the closing rename and the catalog row come
 * after it. The counters then advance, a continuation record takes over, and the room is settled
 * before the new file is created. A failed step returns at once and leaves the earlier changes in
 * place.
 */
#include "targets/next_piece.h"

#include <memory>

#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "container/container_set.h"
#include "targets/chain_set_aside.h"
#include "targets/set_trailer.h"
#include "targets/target_job.h"
#include "targets/disc_session.h"
#include "targets/space_budget.h"
#include "targets/target_piece_io.h"

namespace {

// The working catalog's size once its open batch of rows is committed, or
// `previous` when it cannot be had.
uint64_t CatalogFileSize(CatalogStore& catalog, uint64_t previous) {
  const int64_t size = catalog.DatabaseSize();
  return size > 0 ? static_cast<uint64_t>(size) : previous;
}

}  // namespace

int32_t StartNextPiece(const TargetJob& job, uint64_t* fragment_bytes) {
  TargetState& target = job.m_Target;
  TargetFile& file = target.m_TargetFile;
  PieceChangeLinks& links = target.m_Links;
  ContainerSet& set = *links.set;
  const bool on_disc = file.m_nKind == kTargetDiscFile;

  // Piece numbers are 8-bit: a 256th piece would wrap to 0 and be renamed
  // over the set's first pieces.
  if (set.piece_number >= kMaxPiecesPerSet) {
    job.channel.WriteLog(0, kResultCannotOpen, kJobKindBackup, kLogLevelError,
                         u"A backup set holds at most 255 pieces.");
    return kResultCannotOpen;
  }

  // The item's portion in this piece ends here.
  BKFileNode& cut = *links.current_record;
  cut.SetStoredLength(*fragment_bytes);
  cut.SetCutMarker(target.m_byPieceSequence);
  cut.SetLastPortion(0);
  cut.SetFlags(cut.GetFlags() | links.fragment_flags | kEntryComplete);
  cut.SetPieceNumber(set.piece_number);
  cut.SetOffset(set.data_end);
  cut.SetCutSize(*fragment_bytes);
  int32_t result = links.add_record(cut);
  if (result != 0) return result;

  // Taken before the trailer goes out, so it counts the piece's bytes without the trailer.
  const uint64_t written = file.m_dwlFileWritten;
  std::u16string final_name;
  TargetPieceOutput out(job);
  result = WriteIntermediateTrailer(set, written, FileNodeTrailerRecords(links.records), out,
                                    &final_name);
  if (result != 0) return result;
  // Must come before Close, which gives the file its final name.
  result = RefuseListedPiece(job, final_name);
  if (result != 0) return result;
  result = file.Close(job, &final_name);
  if (result != 0) return result;
  if (links.catalog->RenameBackupFile(job.m_Target.m_strContainerPath, final_name) != 0) {
    const int32_t code = links.catalog->LastResult();
    job.channel.SetSystemError(true);
    job.channel.WriteLog(1, code, kJobKindBackup, kLogLevelError, u"Add catalog error.");
    return code;
  }

  ++set.piece_number;
  ++target.m_byPieceSequence;
  // The copy keeps the item's name and every field not reset here. It is made after the piece
  // number advances, so it belongs to the new piece.
  auto continuation = std::make_unique<BKFileNode>(cut);
  continuation->SetOffset(0);
  continuation->SetPieceNumber(set.piece_number);
  continuation->SetCutMarker(0);
  continuation->SetStoredLength(0);
  set.data_end = 0;
  links.current_record = links.records->AddTail(std::move(continuation));
  // A second portion means a second file-index entry: a 9-character name adds 116 + 18 = 134
  // bytes. The space left is not charged here, since it is measured again below against a need
  // that includes this reserve.
  target.m_dwIndexReserve +=
      kIndexEntryFixedBytes + 2 * static_cast<uint32_t>(links.current_record->GetName().size());

  target.m_dwlCatalogSize = CatalogFileSize(*links.catalog, target.m_dwlCatalogSize);
  // With an index reserve of 1340, a 40-character description and an 8192-byte catalog, the need
  // is 1340 + 80 + 302 + 8192 + 10485760 = 10495674 bytes.
  const uint64_t need = target.m_dwIndexReserve + 2 * uint64_t{set.description.size()} +
                        kTrailerFixedBytes + target.m_dwlCatalogSize + kPieceMargin;

  // A disc is always replaced, however much room it still has.
  target.m_dwlSpaceLeft = on_disc ? 0 : file.FreeSpace(job);
  // The need is at least the 10 MiB margin, so a disc, starting from 0, passes through here at
  // least once.
  while (target.m_dwlSpaceLeft < need) {
    if (!on_disc) return kResultNoSpace;
    if (int32_t finished = FinishDisc(job); finished != 0) return finished;
    if (job.channel.Report(kReportKindNextDisc, kReportCodeQuestion,
                           job.channel.LastReportedPercentage(), 0, 0, nullptr) != 0) {
      return kResultNoSpace;
    }
    target.m_dwlSpaceLeft = file.FreeSpace(job);
  }
  if (target.m_dwlSpaceLeft <= need + kNewPieceSlack) return kResultNoSpace;
  target.m_dwlSpaceLeft -= need;

  if (on_disc) {
    result = OpenBurningSession(job);
    if (result != 0) return result;
  }
  result = file.CreateForWrite(job);
  if (result != 0) return result;
  if (!on_disc) {
    result = file.Seek(job, 0, kSeekFromBeginning, false);
    if (result != 0) return result;
  }
  *fragment_bytes = 0;
  return 0;
}

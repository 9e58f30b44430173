/*
 * Feeds a raw import on demand: each call delivers at most one read from the current portion,
 * moving to the next piece once a portion that was not the last is used up. Position, bytes owed
 * and CRC live in the shared RestoreState, so they carry over between calls and back to the row
 * loop.
 */
#include "restore/raw_import_feed.h"

#include <algorithm>

#include "container/piece_trailer.h"
#include "restore/restore_job.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "restore/agent_connection.h"
#include "restore/open_piece.h"
#include "restore/restore_state.h"
#include "container/stream_crc.h"

namespace {

// Moves to the continuation of the current item. 0 or ERROR_INVALID_DATA.
DWORD MoveToContinuation(const RestoreJob& job, RestoreState& state) {
  const size_t next = state.row + 1;
  if (next >= state.rows.size()) return ERROR_INVALID_DATA;
  const BKCatalogEntry& row = *state.rows[next];
  if (WideLowerText(row.belong) == WideLowerText(state.open_piece)) return ERROR_INVALID_DATA;
  if (row.path != state.target_row_path) return ERROR_INVALID_DATA;
  // From here the row loop sees this row as current, so a failure below is handled against the
  // continuation, not the earlier portion.
  state.row = next;

  TargetFile& file = job.m_Target.m_TargetFile;
  file.m_nKind = row.backup_type;
  // Stays empty until the new piece has opened, so after a failure the next row opens its piece
  // afresh.
  state.open_piece.clear();
  if (row.backup_type == kTargetAgentFile &&
      ConnectAgentForRestore(job, state, row.agent_name) != 0) {
    return ERROR_INVALID_DATA;
  }
  if (OpenPiece(job, state, row) != 0) return ERROR_INVALID_DATA;
  state.open_piece = row.belong;
  if (!PortionInsideDataArea(job.m_Container.piece, row.offset, row.comp_size)) {
    job.channel.WriteLog(0, kResultDamagedPiece, kJobKindRestore, kLogLevelError, kDamagedPieceMessage);
    return ERROR_INVALID_DATA;
  }
  if (file.Seek(job, row.offset, kSeekFromBeginning, true) != 0) return ERROR_INVALID_DATA;
  state.read.left = row.comp_size;
  state.read.last_fragment = row.last_fragment != 0;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD FeedRawImport(BYTE* data, void* callback_context, ULONG* length) {
  RawImportFeed& feed = *static_cast<RawImportFeed*>(callback_context);
  const RestoreJob& job = *feed.job;
  RestoreState& state = *feed.state;
  // Loops because a continuation may itself owe no bytes and not be the last.
  while (state.read.left == 0 && !state.read.last_fragment) {
    DWORD moved = MoveToContinuation(job, state);
    if (moved != ERROR_SUCCESS) return moved;
  }
  // Never more than the import's buffer holds or the portion still owes.
  if (state.read.left < 0) return ERROR_INVALID_DATA;
  // With 100000 bytes owed and room for 65536, this asks for 65536; a full read leaves 34464 for
  // the next call.
  const auto want =
      static_cast<DWORD>(std::min<int64_t>(state.read.left, static_cast<int64_t>(*length)));
  DWORD got = 0;
  if (want > 0) {
    if (job.m_Target.m_TargetFile.Read(job, data, want, &got) != 0) return ERROR_INVALID_DATA;
    if (got == 0 || got > want) return ERROR_INVALID_DATA;  // the piece ended early
  }
  state.item_crc = ExtendStoredCrc(state.item_crc, data, got);
  state.read.left -= got;
  state.processed += got;
  *length = got;
  // Success with a length of 0, reached once the last portion is used up, tells the import that
  // the stream has ended.
  return ERROR_SUCCESS;
}

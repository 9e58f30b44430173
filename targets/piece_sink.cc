#include "targets/piece_sink.h"

#include "targets/target_job.h"
#include "targets/next_piece.h"

int32_t PieceSink(const TargetJob& job, const uint8_t* data, uint32_t* count,
                  PieceWriteContext* context) {
  const uint32_t length = *count;
  context->last_length = length;
  const bool changed = context->piece_written + length >= context->space_limit;
  if (changed) {
    context->piece_changed = true;
    int32_t result = StartNextPiece(job, &context->fragment_bytes);
    if (result != 0) {
      job.channel.RequestStop();
      context->result = result;
      return result;
    }
    context->piece_written = 0;
    context->position = 0;
    context->space_limit = job.m_Target.m_dwlSpaceLeft;
  }
  context->last_data = data;
  DWORD written = 0;
  int32_t result = job.m_Target.m_TargetFile.Write(job, data, length, &written);
  // The chunk that opens a new piece is written out with the change, so a
  // piece on the destination is never an empty file once it is started.
  if (result == 0 && changed) result = job.m_Target.m_TargetFile.WriteOutHeld(job);
  if (result != 0) context->write_failed = true;
  context->piece_written += length;
  context->position += length;
  context->fragment_bytes += length;
  context->result = result;
  return result;
}

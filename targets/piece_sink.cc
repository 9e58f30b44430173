#include "targets/piece_sink.h"

#include "engine/job_engine.h"
#include "targets/next_piece.h"

int32_t PieceSink(const uint8_t* data, uint32_t* count, PieceWriteContext* context) {
  CJobEngine& engine = *context->engine;
  const uint32_t length = *count;
  context->last_length = length;
  if (context->piece_written + length >= context->space_limit) {
    context->piece_changed = true;
    int32_t result = StartNextPiece(engine, &context->fragment_bytes);
    if (result != 0) {
      engine.m_bStop = 1;
      context->result = result;
      return result;
    }
    context->piece_written = 0;
    context->position = 0;
    context->space_limit = engine.m_Target.m_dwlSpaceLeft;
  }
  context->last_data = data;
  DWORD written = 0;
  int32_t result = engine.m_Target.m_TargetFile.Write(engine, data, length, &written);
  if (result != 0) context->write_failed = true;
  context->piece_written += length;
  context->position += length;
  context->fragment_bytes += length;
  context->result = result;
  return result;
}

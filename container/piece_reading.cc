#include "container/piece_reading.h"

#include <vector>

#include "container/container_state.h"
#include "engine/job_engine.h"
#include "include/kestrun.h"
#include "targets/target_piece_io.h"

int32_t CheckOpenedPieceTrailer(CJobEngine& engine) {
  TargetPieceInput in(engine);
  int32_t result = CheckPieceTrailer(in, &engine.m_Container.piece);
  if (result == kResultDamagedPiece) {
    engine.WriteLog(0, kResultDamagedPiece, engine.m_nJobKind, 3, kDamagedPieceMessage);
  }
  return result;
}

int32_t StartItemDecoding(CJobEngine& engine, bool new_piece_key) {
  PumpState& pump = engine.m_Container.pump;
  const PieceTrailer& piece = engine.m_Container.piece;
  const bool encrypted = piece.Encrypted();
  pump.decoder.Configure(encrypted, piece.Compressed());
  if (pump.decoder.StartItem() != 0) {
    engine.WriteLog(0, pump.zlib.error(), engine.m_nJobKind, 3, u"Zlib init error.");
    return kResultDecompressionFailed;
  }
  if (new_piece_key && encrypted) {
    pump.cipher.DeriveKeyFromPassword(piece.password, piece.KeyBits());
    pump.cipher.StartSet();
  }
  return 0;
}

int32_t DecodeChunk(CJobEngine& engine, const uint8_t* data, size_t length, bool final,
                    const StoredStreamDecoder::Sink& sink) {
  PumpState& pump = engine.m_Container.pump;
  int32_t result = pump.decoder.Decode(data, length, final, sink);
  if (result != 0 && pump.decoder.damaged()) {
    engine.WriteLog(0, result, engine.m_nJobKind, 3, u"Compress data error.");
  }
  return result;
}

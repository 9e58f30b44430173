/*
 * Ties trailer checking and stream decoding to the job's log. The trailer check fills
 * container.piece, starting an item copies that piece's flags into the pump's decoder, and the
 * item's chunks then run through that decoder, so the three calls belong in this order.
 */
#include "container/piece_reading.h"

#include "include/kestrun.h"

int32_t CheckOpenedPieceTrailer(PieceInput& in, ContainerState& container, JobChannel& channel) {
  int32_t result = CheckPieceTrailer(in, &container.piece);
  // Seek and read errors were logged by the input, so only the damage verdict adds a row here.
  if (result == kResultDamagedPiece) {
    channel.WriteLog(0, kResultDamagedPiece, channel.Kind(), kLogLevelError, kDamagedPieceMessage);
  }
  return result;
}

int32_t StartItemDecoding(ContainerState& container, JobChannel& channel, bool new_piece_key) {
  PumpState& pump = container.pump;
  const PieceTrailer& piece = container.piece;
  const bool encrypted = piece.Encrypted();
  pump.decoder.Configure(encrypted, piece.Compressed());
  if (pump.decoder.StartItem() != 0) {
    channel.WriteLog(0, pump.zlib.error(), channel.Kind(), kLogLevelError, u"Zlib init error.");
    return kResultDecompressionFailed;
  }
  // With false, the key already in the cipher stays in use.
  if (new_piece_key && encrypted) {
    pump.cipher.DeriveKeyFromPassword(piece.password, piece.KeyBits());
    pump.cipher.StartSet();
  }
  return 0;
}

int32_t DecodeChunk(PumpState& pump, JobChannel& channel, const uint8_t* data, size_t length,
                    bool final, const StoredStreamDecoder::Sink& sink) {
  int32_t result = pump.decoder.Decode(data, length, final, sink);
  // A sink's code arrives in result too; damaged() keeps it from being logged as bad data.
  if (result != 0 && pump.decoder.damaged()) {
    channel.WriteLog(0, result, channel.Kind(), kLogLevelError, u"Compress data error.");
  }
  return result;
}

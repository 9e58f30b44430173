/*
 * Pulls one item's stored bytes out of its pieces, a chunk per call, extends the CRC over them and
 * hands them to the sink, decoded or, when raw, unchanged. The place is kept between calls in
 * portion_ and portion_done_, so a caller repeats Next for as long as it returns kMore. One cipher
 * and one inflater run through all portions, so the chunks must reach the decoder in order and
 * without gaps.
 */
#include "recovery/item_stream.h"

#include <algorithm>
#include <cstring>

#include "container/stream_crc.h"
#include "include/kestrun.h"

ItemStream::ItemStream(PieceShelf& shelf, std::vector<ItemPortion> portions, bool raw,
                       size_t chunk)
    : shelf_(shelf), portions_(std::move(portions)), raw_(raw), chunk_(chunk) {}

ItemStream::Step ItemStream::Fail(const ItemPortion& portion, uint64_t offset, std::string what) {
  fault_.piece = portion.piece;
  fault_.offset = offset;
  fault_.what = std::move(what);
  return Step::kFailed;
}

ItemStream::Step ItemStream::Next(const StoredStreamDecoder::Sink& sink) {
  if (portion_ >= portions_.size()) return Step::kDone;
  const ItemPortion& portion = portions_[portion_];
  // Nothing of this portion is read yet, so its piece is fetched and checked here; later chunks
  // use piece_ as it stands.
  if (portion_done_ == 0) {
    std::string tried;
    piece_ = shelf_.Get(portion.piece, &tried);
    if (piece_ == nullptr) return Fail(portion, portion.offset, "piece not found (looked at " + tried + ")");
    if (piece_->trailer_result != 0) {
      return Fail(portion, portion.offset,
                  piece_->trailer_result == kResultDamagedPiece
                      ? "the piece's trailer is damaged"
                      : "the piece's trailer cannot be read");
    }
    const uint64_t data_end = piece_->DataEnd();
    // Comparing with the space left avoids a sum that could wrap. With data_end 1000, offset 900
    // and length 200, the test 200 > 100 refuses the portion.
    if (portion.offset > data_end || portion.length > data_end - portion.offset) {
      return Fail(portion, portion.offset, "the portion reaches past the piece's data area");
    }
    if (!started_) {
      started_ = true;
      if (!raw_) {
        const PieceTrailer& check = piece_->trailer.check;
        decoder_.Configure(check.Encrypted(), check.Compressed());
        if (decoder_.StartItem() != 0) return Fail(portion, portion.offset, "the inflater cannot start");
        if (check.Encrypted()) cipher_.DeriveKeyFromPassword(check.password, check.KeyBits());
      }
    }
  }

  const bool last_portion = portion_ + 1 == portions_.size();
  const uint64_t left = portion.length - portion_done_;
  const size_t chunk = stored_read_ == 0 ? std::min(chunk_, kItemFirstChunk) : chunk_;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk));
  if (buffer_.size() < want) buffer_.resize(std::max(want, size_t{65536}));
  size_t got = 0;
  const uint64_t at = portion.offset + portion_done_;
  if (want > 0 && !piece_->file.ReadAt(at, buffer_.data(), want, &got)) {
    return Fail(portion, at, std::string("read failed: ") + std::strerror(piece_->file.error()));
  }
  // ReadAt counts reaching the end of the file as success, so a cut-off piece shows only in the
  // short count.
  if (got < want) return Fail(portion, at + got, "the piece ends inside the portion");
  crc_ = ExtendStoredCrc(crc_, buffer_.data(), got);
  stored_read_ += got;
  portion_done_ += got;
  const bool portion_end = portion_done_ == portion.length;
  // An empty last portion also gets here, with nothing read, so the decoder is still told that the
  // stream ends.
  const bool final = last_portion && portion_end;

  int32_t result = 0;
  if (raw_) {
    if (got > 0) result = sink(buffer_.data(), got);
  } else {
    result = decoder_.Decode(buffer_.data(), got, final, sink);
  }
  if (result != 0) {
    if (!raw_ && decoder_.damaged()) {
      return Fail(portion, at, "the stored stream cannot be decoded (decryption or inflation failed)");
    }
    return Fail(portion, at, "stopped");
  }
  if (portion_end) {
    ++portion_;
    portion_done_ = 0;
  }
  return portion_ >= portions_.size() ? Step::kDone : Step::kMore;
}

// The stored stream of one item read back from its pieces, chunk by chunk:
// each portion is read from its piece in order (offset and stored length as
// the catalog gives them), the CRC-32 of the stored bytes is kept, and the
// bytes are decrypted and inflated as the first portion's piece says
// (StoredStreamDecoder, with `final` only on the last chunk of the last
// portion), so the streams carry on across pieces as a restore reads them.
// A raw encrypted-file item's stored bytes are handed on as they are.
//
// Decoding is pulled one chunk at a time, so a reader that wants only the
// beginning of an item (its attributes, or the first bytes of its content)
// stops early, and one that reads a file in order decodes it once.
#ifndef KESTRUN_RECOVERY_ITEM_STREAM_H_
#define KESTRUN_RECOVERY_ITEM_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/cipher_state.h"
#include "container/stored_stream.h"
#include "container/zlib_stream.h"
#include "recovery/piece_shelf.h"

// Stored bytes read per step.
constexpr size_t kItemReadChunk = 1 << 20;
constexpr size_t kItemFirstChunk = 65536;

struct ItemPortion {
  std::u16string piece;  // the piece's recorded path
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Where and why an item could not be read.
struct ItemFault {
  std::u16string piece;
  uint64_t offset = 0;  // in the piece
  std::string what;
};

class ItemStream {
 public:
  enum class Step { kMore, kDone, kFailed };

  // `portions` in piece order, the last being the item's last portion.
  // Stored bytes are read `chunk` at a time, the first read at most
  // kItemFirstChunk, so a reader of the stream's head reads little.
  ItemStream(PieceShelf& shelf, std::vector<ItemPortion> portions, bool raw,
             size_t chunk = kItemReadChunk);
  ItemStream(const ItemStream&) = delete;
  ItemStream& operator=(const ItemStream&) = delete;

  // Reads and decodes the next chunk into `sink`. kFailed with fault() set;
  // a sink's nonzero result also fails the stream (fault().what "stopped").
  Step Next(const StoredStreamDecoder::Sink& sink);

  uint32_t crc() const { return crc_; }
  uint64_t stored_read() const { return stored_read_; }
  const ItemFault& fault() const { return fault_; }

 private:
  Step Fail(const ItemPortion& portion, uint64_t offset, std::string what);

  PieceShelf& shelf_;
  std::vector<ItemPortion> portions_;
  const bool raw_;
  const size_t chunk_;
  ZlibStream zlib_;
  CipherState cipher_;
  StoredStreamDecoder decoder_{zlib_, cipher_};
  std::vector<uint8_t> buffer_;
  bool started_ = false;
  size_t portion_ = 0;
  uint64_t portion_done_ = 0;
  ShelvedPiece* piece_ = nullptr;
  uint32_t crc_ = 0;
  uint64_t stored_read_ = 0;
  ItemFault fault_;
};

#endif  // KESTRUN_RECOVERY_ITEM_STREAM_H_

// Feeds arbitrary bytes as a whole piece to the trailer check and, when the
// check passes, to the reader of its "FILE" entries and the data-area bound.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "container/piece_entries.h"
#include "container/piece_io.h"
#include "container/piece_trailer.h"

namespace {

// A piece held in memory, read as the target file reads one.
class MemoryPiece : public PieceInput {
 public:
  MemoryPiece(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  int32_t Seek(int64_t offset, int32_t method) override {
    int64_t base = method == 0 ? 0 : method == 1 ? static_cast<int64_t>(at_) : static_cast<int64_t>(size_);
    if (offset > 0 && base > INT64_MAX - offset) return 8202;
    int64_t target = base + offset;
    if (target < 0) return 8202;
    at_ = static_cast<uint64_t>(target);
    return 0;
  }

  int32_t Read(void* buffer, uint32_t count, uint32_t* read) override {
    uint64_t left = at_ < size_ ? size_ - at_ : 0;
    uint32_t n = static_cast<uint32_t>(left < count ? left : count);
    if (n > 0) memcpy(buffer, data_ + at_, n);
    at_ += n;
    *read = n;
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryPiece piece(data, size);
  PieceTrailer trailer;
  if (CheckPieceTrailer(piece, &trailer) != 0) return 0;
  FinalPortionEntries entries;
  if (ReadFinalPortionEntries(piece, trailer, &entries) != 0) return 0;
  for (const auto& [offset, entry] : entries) {
    PortionInsideDataArea(trailer, static_cast<int64_t>(offset), static_cast<int64_t>(entry.stored_length));
  }
  return 0;
}

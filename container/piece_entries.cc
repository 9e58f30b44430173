#include "container/piece_entries.h"

#include <cstring>
#include <vector>

#include "container/container_blocks.h"
#include "include/kestrun.h"

namespace {

// Entries are read through a window of this size, so a piece with many
// entries costs few reads on every destination kind.
constexpr uint32_t kWindowBytes = 1u << 20;

// Sequential reads from a start offset, window by window.
class WindowReader {
 public:
  explicit WindowReader(PieceInput& in) : in_(in), window_(kWindowBytes) {}

  int32_t Start(uint64_t offset) {
    position_ = offset;
    begin_ = end_ = 0;
    return in_.Seek(static_cast<int64_t>(offset), 0);
  }

  // Copies the next `count` bytes (at most one window) to `out`; 8106 when
  // the piece ends first.
  int32_t Take(uint8_t* out, size_t count) {
    while (end_ - begin_ < count) {
      if (begin_ > 0) {
        memmove(window_.data(), window_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      uint32_t got = 0;
      int32_t result = in_.Read(window_.data() + end_, static_cast<uint32_t>(window_.size() - end_), &got);
      if (result != 0) return result;
      if (got == 0) return kResultDamagedPiece;
      end_ += got;
    }
    memcpy(out, window_.data() + begin_, count);
    begin_ += count;
    position_ += count;
    return 0;
  }

  // Passes over `count` bytes.
  int32_t Skip(uint64_t count) {
    const uint64_t buffered = end_ - begin_;
    if (count <= buffered) {
      begin_ += static_cast<size_t>(count);
      position_ += count;
      return 0;
    }
    return Start(position_ + count);
  }

  uint64_t position() const { return position_; }

 private:
  PieceInput& in_;
  std::vector<uint8_t> window_;
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t position_ = 0;
};

}  // namespace

int32_t ReadFinalPortionEntries(PieceInput& in, const PieceTrailer& trailer,
                                FinalPortionEntries* entries) {
  entries->clear();
  const SetBlockFields set = ParseSetBlock(trailer.set_image);
  const uint64_t first = trailer.DataEnd() + kSetBlockSize + set.name_length +
                         set.description_length + set.password_length + set.piece_list_length;
  const uint8_t own_number = static_cast<uint8_t>(set.piece_number);
  WindowReader reader(in);
  int32_t result = reader.Start(first);
  if (result != 0) return result;
  for (;;) {
    FileBlockImage image{};
    const uint64_t at = reader.position();
    // The "ESET" block is longer than a "FILE" block, so the next 130 bytes
    // exist whichever of the two follows.
    result = reader.Take(image.data(), kFileBlockSize);
    if (result != 0) return result;
    if (HasTag(image.data(), kEndTag)) return 0;
    if (!HasTag(image.data(), kFileTag)) return kResultDamagedPiece;
    const FileBlockFields entry = ParseFileBlock(image);
    if (entry.header.next_entry != at + kFileBlockSize + entry.name_length) {
      return kResultDamagedPiece;
    }
    if (entry.header.piece_number == own_number && entry.header.last_portion == 1) {
      FinalPortionEntry& final_portion = (*entries)[entry.header.offset];
      final_portion.stored_length = entry.header.stored_length;
      final_portion.crc_kept = entry.crc_present == 1;
      final_portion.crc = entry.crc;
    }
    result = reader.Skip(entry.name_length);
    if (result != 0) return result;
  }
}

/*
 * Loads the trailer of a piece and takes it apart into strings and entries. ReadTrailerContents
 * first has CheckPieceTrailer fetch the set and end block images, then reads what lies between
 * those blocks into one buffer. Within tests each position and length against that buffer before
 * TextOf, PieceListOf or the entry loop uses it. The entries are walked from behind the last
 * string up to the end block. On an error the output may be partly filled, so only a result of 0
 * makes it usable.
 */
#include "container/trailer_contents.h"

#include <algorithm>
#include <cstring>

#include "include/kestrun.h"

namespace {

// UTF-16LE units of `bytes` up to the first NUL unit.
std::u16string TextOf(const uint8_t* bytes, size_t length) {
  std::u16string text;
  // An odd last byte is left out: a length of 5 gives units at 0 and 2. With length 0 the pointer
  // is never touched.
  for (size_t i = 0; i + 1 < length; i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// The piece list: texts back to back, each with its NUL, then one more NUL.
std::vector<std::u16string> PieceListOf(const uint8_t* bytes, size_t length) {
  std::vector<std::u16string> names;
  std::u16string name;
  for (size_t i = 0; i + 1 < length; i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit != 0) {
      name.push_back(unit);
    } else if (name.empty()) {
      break;  // the extra NUL that ends the list
    } else {
      names.push_back(std::move(name));
      // A moved-from string has unspecified content, so it is cleared before the next name is
      // gathered and tested for emptiness.
      name.clear();
    }
  }
  // A name joins the list only at its NUL; one still open when the bytes run out is not returned.
  return names;
}

// Subtracting after the first test cannot wrap, whereas position + length could. Position 90 with
// length 20 and limit 100 fails because 20 is more than the 10 left.
bool Within(uint64_t position, uint64_t length, uint64_t limit) {
  return position <= limit && length <= limit - position;
}

}  // namespace

int32_t ReadTrailerContents(PieceInput& in, uint64_t piece_size, TrailerContents* contents) {
  *contents = TrailerContents{};
  int32_t result = CheckPieceTrailer(in, &contents->check);
  if (result != 0) return result;
  contents->set = ParseSetBlock(contents->check.set_image);
  contents->end = ParseEndBlock(contents->check.end_image);
  const SetBlockFields& set = contents->set;

  // The trailer runs from T to the "ESET" block; everything in it is read
  // at once, after its bounds are known to lie inside the piece.
  if (piece_size < kEndBlockSize) return kResultDamagedPiece;
  const uint64_t end_block = piece_size - kEndBlockSize;
  const uint64_t trailer = contents->end.trailer_offset;
  if (!Within(trailer, kSetBlockSize, end_block)) return kResultDamagedPiece;
  const uint64_t after_set = trailer + kSetBlockSize;
  const uint64_t rest = end_block - after_set;
  // Bounds the allocation, and keeps the 32-bit length passed to ReadExactly exact.
  if (rest > (uint64_t{1} << 31)) return kResultDamagedPiece;
  std::vector<uint8_t> bytes(static_cast<size_t>(rest));
  result = in.Seek(static_cast<int64_t>(after_set), 0);
  if (result != 0) return result;
  if (!bytes.empty()) {
    result = ReadExactly(in, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (result != 0) return result;
  }

  const uint64_t strings = uint64_t{set.name_length} + set.description_length;
  if (!Within(0, strings, rest)) return kResultDamagedPiece;
  contents->piece_name = TextOf(bytes.data(), set.name_length);
  contents->description = TextOf(bytes.data() + set.name_length, set.description_length);
  uint64_t entries_at = strings;
  if (set.password_length != 0) {
    if (!Within(set.password_position, set.password_length, rest)) return kResultDamagedPiece;
    // Entries start behind whichever string reaches furthest, in whatever order they lie: name and
    // description ending at 60, a password at 60 of 4 bytes and a list at 64 of 94 bytes give 158.
    entries_at = std::max<uint64_t>(entries_at, uint64_t{set.password_position} + set.password_length);
  }
  if (set.piece_list_length != 0) {
    if (!Within(set.piece_list_position, set.piece_list_length, rest)) return kResultDamagedPiece;
    contents->piece_list =
        PieceListOf(bytes.data() + set.piece_list_position, set.piece_list_length);
    entries_at =
        std::max<uint64_t>(entries_at, uint64_t{set.piece_list_position} + set.piece_list_length);
  }

  uint64_t at = entries_at;
  // Each round moves on by at least a file block, so the walk ends, and it succeeds only when an
  // entry ends exactly at rest.
  while (at < rest) {
    if (!Within(at, kFileBlockSize, rest)) return kResultDamagedPiece;
    FileBlockImage image;
    std::memcpy(image.data(), bytes.data() + at, kFileBlockSize);
    if (!HasTag(image.data(), kFileTag)) return kResultDamagedPiece;
    TrailerEntryContents entry;
    entry.fields = ParseFileBlock(image);
    // Index 0 of the buffer is offset after_set in the piece.
    entry.block_offset = after_set + at;
    const uint64_t name_at = at + kFileBlockSize;
    if (!Within(name_at, entry.fields.name_length, rest)) return kResultDamagedPiece;
    entry.name = TextOf(bytes.data() + name_at, entry.fields.name_length);
    // The next-entry offset must be where this entry's name ends.
    if (entry.fields.header.next_entry != after_set + name_at + entry.fields.name_length) {
      return kResultDamagedPiece;
    }
    at = name_at + entry.fields.name_length;
    contents->entries.push_back(std::move(entry));
  }
  return 0;
}

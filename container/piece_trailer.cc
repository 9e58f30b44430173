/*
 * Loads a piece's trailer from its end backwards: the end block gives the offset of the set block,
 * and the name, description and password fields follow that one. The raw block images are kept,
 * and the small accessors parse them again on each call, so their answers mean something only
 * after CheckPieceTrailer has returned 0.
 */
#include "container/piece_trailer.h"

#include <array>
#include <vector>

#include "include/kestrun.h"

namespace {

// UTF-16LE text of a field up to its first NUL; an odd last byte is left out.
std::u16string TextOfField(const uint8_t* field, size_t length) {
  std::u16string text;
  // A 5-byte field gives the units at 0 and 2; byte 4 has no partner and is skipped.
  for (size_t i = 0; i + 1 < length; i += 2) {
    char16_t unit = static_cast<char16_t>(field[i] | (field[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace

bool PieceTrailer::Encrypted() const { return ParseSetBlock(set_image).encrypted != 0; }

uint16_t PieceTrailer::KeyBits() const { return ParseSetBlock(set_image).key_bits; }

bool PieceTrailer::Compressed() const { return ParseEndBlock(end_image).compression_marker != 0; }

uint64_t PieceTrailer::DataEnd() const { return ParseEndBlock(end_image).trailer_offset; }

uint16_t PieceTrailer::PieceNumber() const { return ParseSetBlock(set_image).piece_number; }

bool PortionInsideDataArea(const PieceTrailer& trailer, int64_t offset, int64_t length) {
  if (offset < 0 || length < 0) return false;
  const uint64_t end = trailer.DataEnd();
  const auto start = static_cast<uint64_t>(offset);
  // Subtracting avoids a sum that could overflow. With the end at 1000, offset 999 and length 1
  // pass as 1 <= 1, while offset 1001 fails the first test before end - start could wrap.
  return start <= end && static_cast<uint64_t>(length) <= end - start;
}

int32_t CheckPieceTrailer(PieceInput& in, PieceTrailer* trailer) {
  // Cleared first, so a failed check leaves no text of an earlier piece behind.
  trailer->password.clear();
  trailer->piece_name.clear();
  int32_t result = in.Seek(-static_cast<int64_t>(kEndBlockSize), 2);
  if (result != 0) return result;
  result = ReadExactly(in, trailer->end_image.data(), kEndBlockSize);
  if (result != 0) return result;
  if (!HasTag(trailer->end_image.data(), kEndTag)) return kResultDamagedPiece;

  const uint64_t trailer_offset = ParseEndBlock(trailer->end_image).trailer_offset;
  // A larger value would turn negative in the cast for Seek.
  if (trailer_offset > static_cast<uint64_t>(INT64_MAX)) return kResultDamagedPiece;
  result = in.Seek(static_cast<int64_t>(trailer_offset), 0);
  if (result != 0) return result;
  result = ReadExactly(in, trailer->set_image.data(), kSetBlockSize);
  if (result != 0) return result;
  if (!HasTag(trailer->set_image.data(), kSetTag)) return kResultDamagedPiece;

  const SetBlockFields set = ParseSetBlock(trailer->set_image);
  // Checked before either length sizes a buffer or a read.
  if (set.name_length > kPieceNameFieldBytes || set.password_length > kPasswordFieldBytes) {
    return kResultDamagedPiece;
  }
  std::vector<uint8_t> name(set.name_length);
  result = ReadExactly(in, name.data(), set.name_length);
  if (result != 0) return result;
  trailer->piece_name = TextOfField(name.data(), name.size());
  if (set.password_length == 0) return 0;
  // The description lies between name and password and is skipped unread.
  result = in.Seek(set.description_length, 1);
  if (result != 0) return result;
  std::array<uint8_t, kPasswordFieldBytes> field{};
  result = ReadExactly(in, field.data(), set.password_length);
  if (result != 0) return result;
  trailer->password = TextOfField(field.data(), set.password_length);
  return 0;
}

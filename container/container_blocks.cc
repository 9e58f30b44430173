/*
 * Translates between field structs and fixed-size block images, using the offsets of
 * container_format.h in both directions. Each of the three block builders zeroes its image, writes
 * the tag and common header, then places its own fields; the parsers read the same offsets back.
 * Integers go through Put and Get one byte at a time, so neither host byte order nor alignment
 * matters. Parsing checks nothing, so a caller tells the block kinds apart with HasTag.
 */
#include "container/container_blocks.h"

#include <cstring>

#include "base/edition.h"

namespace {

// The template argument, not the struct field, sets how many bytes are written, low byte first:
// 0xC106 as uint16_t becomes 06 C1. A negative value is sign-extended by the cast, so an int32_t
// of -60 becomes C4 FF FF FF. The caller must make sure that offset + sizeof(T) stays inside the
// image.
template <typename T>
void Put(uint8_t* image, size_t offset, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    image[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  }
}

template <typename T>
T Get(const uint8_t* image, size_t offset) {
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    // Each byte is widened before the shift; left as an int, it could not be shifted by the 32 to
    // 56 bits that 8-byte fields need.
    value |= static_cast<uint64_t>(image[offset + i]) << (8 * i);
  }
  // For int32_t the cast brings the sign back: 0xFFFFFFC4 becomes -60.
  return static_cast<T>(value);
}

void PutTime(uint8_t* image, size_t offset, const PackedTime& time) {
  // A time is already a byte sequence, so it is copied unchanged rather than passed through Put.
  std::memcpy(image + offset, time.bytes.data(), time.bytes.size());
}

PackedTime GetTime(const uint8_t* image, size_t offset) {
  PackedTime time;
  std::memcpy(time.bytes.data(), image + offset, time.bytes.size());
  return time;
}

BlockHeaderFields ParseHeader(const uint8_t* image) {
  BlockHeaderFields fields;
  fields.next_entry = Get<uint64_t>(image, block_header::kNextEntry);
  fields.source_size = Get<uint64_t>(image, block_header::kSourceSize);
  fields.offset = Get<uint64_t>(image, block_header::kPortionOffset);
  fields.stored_length = Get<uint64_t>(image, block_header::kStoredLength);
  fields.last_portion = Get<uint64_t>(image, block_header::kLastPortion);
  fields.piece_number = image[block_header::kPieceNumber];
  fields.cut_marker = image[block_header::kCutMarker];
  fields.cut_size = Get<uint64_t>(image, block_header::kCutSize);
  return fields;
}

}  // namespace

// Clears and writes the first 74 bytes only, so `out` may point at a larger block whose other
// bytes the caller has to clear.
void BuildBlockHeader(uint8_t* out, const char* tag, const BlockHeaderFields& fields) {
  std::memset(out, 0, kBlockHeaderSize);
  // Only the four letters are copied; the terminator of the tag string stays out of the image.
  std::memcpy(out + block_header::kTag, tag, kTagSize);
  Put<uint64_t>(out, block_header::kNextEntry, fields.next_entry);
  Put<uint64_t>(out, block_header::kSourceSize, fields.source_size);
  Put<uint64_t>(out, block_header::kPortionOffset, fields.offset);
  Put<uint64_t>(out, block_header::kStoredLength, fields.stored_length);
  Put<uint64_t>(out, block_header::kLastPortion, fields.last_portion);
  out[block_header::kPieceNumber] = fields.piece_number;
  out[block_header::kCutMarker] = fields.cut_marker;
  Put<uint64_t>(out, block_header::kCutSize, fields.cut_size);
}

void BuildSetBlock(SetBlockImage* image, const SetBlockFields& fields) {
  uint8_t* p = image->data();
  // Clears the reserved bytes beyond the header as well, and must come before any field is
  // written.
  image->fill(0);
  BuildBlockHeader(p, kSetTag, BlockHeaderFields{});
  Put<uint16_t>(p, set_block::kCompressionMarker, fields.compression_marker);
  Put<uint16_t>(p, set_block::kKeyBits, fields.key_bits);
  Put<uint16_t>(p, set_block::kEncrypted, fields.encrypted);
  Put<uint16_t>(p, set_block::kFixedWord, set_block::kFixedWordValue);
  Put<uint16_t>(p, set_block::kPieceNumber, fields.piece_number);
  Put<uint16_t>(p, set_block::kNameLength, fields.name_length);
  Put<uint16_t>(p, set_block::kDescriptionLength, fields.description_length);
  // The name length is stored twice from one field, so the copies agree; ParseSetBlock reads only
  // the first.
  Put<uint16_t>(p, set_block::kNameLengthAgain, fields.name_length);
  Put<uint16_t>(p, set_block::kPasswordLength, fields.password_length);
  Put<uint16_t>(p, set_block::kPasswordPosition, fields.password_position);
  Put<uint64_t>(p, set_block::kTrailerOffset, fields.trailer_offset);
  PutTime(p, set_block::kBackupTime, fields.backup_time);
  p[set_block::kFixedByte] = edition::SetBlockFixedByte();
  p[set_block::kFixedByteAgain] = edition::SetBlockFixedByteAgain();
  Put<int32_t>(p, set_block::kTimeZoneBias, fields.time_zone_bias);
  p[set_block::kFinalPiece] = fields.final_piece;
  Put<uint16_t>(p, set_block::kPieceListLength, fields.piece_list_length);
  Put<uint16_t>(p, set_block::kPieceListPosition, fields.piece_list_position);
}

void BuildFileBlock(FileBlockImage* image, const FileBlockFields& fields) {
  uint8_t* p = image->data();
  image->fill(0);
  // Unlike the other two kinds, a "FILE" block takes its header from the caller. The name that
  // follows the block is not written here, only its length.
  BuildBlockHeader(p, kFileTag, fields.header);
  Put<uint32_t>(p, file_block::kAttributes, fields.attributes);
  PutTime(p, file_block::kLastWriteTime, fields.last_write_time);
  PutTime(p, file_block::kCreationTime, fields.creation_time);
  PutTime(p, file_block::kBackupTime, fields.backup_time);
  PutTime(p, file_block::kLastAccessTime, fields.last_access_time);
  Put<uint32_t>(p, file_block::kType, fields.type);
  Put<uint16_t>(p, file_block::kNameLength, fields.name_length);
  Put<uint32_t>(p, file_block::kCrc, fields.crc);
  Put<uint32_t>(p, file_block::kFlags, fields.flags);
  Put<uint32_t>(p, file_block::kCrcPresent, fields.crc_present);
}

void BuildEndBlock(EndBlockImage* image, const EndBlockFields& fields) {
  uint8_t* p = image->data();
  image->fill(0);
  BuildBlockHeader(p, kEndTag, BlockHeaderFields{});
  Put<uint16_t>(p, end_block::kCompressionMarker, fields.compression_marker);
  Put<uint32_t>(p, end_block::kFileCount, fields.file_count);
  Put<uint64_t>(p, end_block::kTotalStored, fields.total_stored);
  Put<uint64_t>(p, end_block::kTrailerOffset, fields.trailer_offset);
  Put<uint16_t>(p, end_block::kPieceNumber, fields.piece_number);
  Put<uint16_t>(p, end_block::kFinalPiece, fields.final_piece);
  PutTime(p, end_block::kBackupTime, fields.backup_time);
  p[end_block::kEncrypted] = fields.encrypted;
  // Kept as a separate field from final_piece; nothing here makes the two agree, so the caller
  // must set both.
  p[end_block::kFinalPieceAgain] = fields.final_piece_again;
  p[end_block::kSplit] = fields.split;
  p[end_block::kFixedByte] = end_block::kFixedByteValue;
}

bool HasTag(const uint8_t* image, const char* tag) {
  return std::memcmp(image + block_header::kTag, tag, kTagSize) == 0;
}

// Takes the image as it is: neither the tag nor the fixed word is compared, and the fixed bytes
// and the second name length are not returned. The array type guarantees the size, so no read
// needs a bounds check.
SetBlockFields ParseSetBlock(const SetBlockImage& image) {
  const uint8_t* p = image.data();
  SetBlockFields fields;
  fields.compression_marker = Get<uint16_t>(p, set_block::kCompressionMarker);
  fields.key_bits = Get<uint16_t>(p, set_block::kKeyBits);
  fields.encrypted = Get<uint16_t>(p, set_block::kEncrypted);
  fields.piece_number = Get<uint16_t>(p, set_block::kPieceNumber);
  fields.name_length = Get<uint16_t>(p, set_block::kNameLength);
  fields.description_length = Get<uint16_t>(p, set_block::kDescriptionLength);
  fields.password_length = Get<uint16_t>(p, set_block::kPasswordLength);
  fields.password_position = Get<uint16_t>(p, set_block::kPasswordPosition);
  fields.trailer_offset = Get<uint64_t>(p, set_block::kTrailerOffset);
  fields.backup_time = GetTime(p, set_block::kBackupTime);
  fields.time_zone_bias = Get<int32_t>(p, set_block::kTimeZoneBias);
  fields.final_piece = p[set_block::kFinalPiece];
  fields.piece_list_length = Get<uint16_t>(p, set_block::kPieceListLength);
  fields.piece_list_position = Get<uint16_t>(p, set_block::kPieceListPosition);
  return fields;
}

FileBlockFields ParseFileBlock(const FileBlockImage& image) {
  const uint8_t* p = image.data();
  FileBlockFields fields;
  // The shared header is parsed only for this kind, since the other two leave it zero.
  fields.header = ParseHeader(p);
  fields.attributes = Get<uint32_t>(p, file_block::kAttributes);
  fields.last_write_time = GetTime(p, file_block::kLastWriteTime);
  fields.creation_time = GetTime(p, file_block::kCreationTime);
  fields.backup_time = GetTime(p, file_block::kBackupTime);
  fields.last_access_time = GetTime(p, file_block::kLastAccessTime);
  fields.type = Get<uint32_t>(p, file_block::kType);
  fields.name_length = Get<uint16_t>(p, file_block::kNameLength);
  fields.crc = Get<uint32_t>(p, file_block::kCrc);
  fields.flags = Get<uint32_t>(p, file_block::kFlags);
  fields.crc_present = Get<uint32_t>(p, file_block::kCrcPresent);
  return fields;
}

EndBlockFields ParseEndBlock(const EndBlockImage& image) {
  const uint8_t* p = image.data();
  EndBlockFields fields;
  fields.compression_marker = Get<uint16_t>(p, end_block::kCompressionMarker);
  fields.file_count = Get<uint32_t>(p, end_block::kFileCount);
  fields.total_stored = Get<uint64_t>(p, end_block::kTotalStored);
  fields.trailer_offset = Get<uint64_t>(p, end_block::kTrailerOffset);
  fields.piece_number = Get<uint16_t>(p, end_block::kPieceNumber);
  fields.final_piece = Get<uint16_t>(p, end_block::kFinalPiece);
  fields.backup_time = GetTime(p, end_block::kBackupTime);
  fields.encrypted = p[end_block::kEncrypted];
  // Both final-piece values are returned as stored, so a caller can see when they differ.
  fields.final_piece_again = p[end_block::kFinalPieceAgain];
  fields.split = p[end_block::kSplit];
  return fields;
}

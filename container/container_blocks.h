// The three block kinds of a container piece, byte for byte.
//
// Every block opens with the 74-byte common header (tag, next-entry offset,
// source size, portion offset, stored length, last-portion flag, piece
// number, cut marker, cut size). A trailer is one "SSET" block (158 bytes)
// with the strings that follow it, one "FILE" block (130 bytes) plus name per
// entry, and the "ESET" block (142 bytes) that ends every piece and points
// back at the "SSET" block. The offsets of every field are named in
// container_format.h.
//
// Build* fill a caller-owned image completely (reserved bytes zeroed);
// Parse* read the fields back from an image of the right size.
#ifndef KESTRUN_CONTAINER_CONTAINER_BLOCKS_H_
#define KESTRUN_CONTAINER_CONTAINER_BLOCKS_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "container/container_format.h"
#include "container/packed_time.h"

using SetBlockImage = std::array<uint8_t, kSetBlockSize>;
using FileBlockImage = std::array<uint8_t, kFileBlockSize>;
using EndBlockImage = std::array<uint8_t, kEndBlockSize>;

// The fields of the common header that "FILE" entries use; zero in "SSET"
// and "ESET" blocks.
struct BlockHeaderFields {
  uint64_t next_entry = 0;    // absolute offset of the byte after this entry's name
  uint64_t source_size = 0;
  uint64_t offset = 0;        // portion start in the data area
  uint64_t stored_length = 0;
  uint64_t last_portion = 0;  // 1 when the item's data ends in this portion
  uint8_t piece_number = 0;
  uint8_t cut_marker = 0;     // piece number in a portion cut at a piece change
  uint64_t cut_size = 0;
};

struct SetBlockFields {
  uint16_t compression_marker = 0;  // kCompressedSetMarker or 0
  uint16_t key_bits = 0;            // 128, 192, 256, or 0 when not encrypted
  uint16_t encrypted = 0;
  uint16_t piece_number = 0;
  uint16_t name_length = 0;         // bytes of the piece name, NUL included
  uint16_t description_length = 0;
  uint16_t password_length = 0;
  uint16_t password_position = 0;   // from the end of the block
  uint64_t trailer_offset = 0;      // T, the offset of this block
  PackedTime backup_time;
  int32_t time_zone_bias = 0;
  uint8_t final_piece = 0;
  uint16_t piece_list_length = 0;
  uint16_t piece_list_position = 0;  // from the end of the block
};

struct FileBlockFields {
  BlockHeaderFields header;
  uint32_t attributes = 0;
  PackedTime last_write_time;
  PackedTime creation_time;
  PackedTime backup_time;
  PackedTime last_access_time;
  uint32_t type = 0;  // an EntryType
  uint16_t name_length = 0;
  uint32_t crc = 0;
  uint32_t flags = 0;
  uint32_t crc_present = 0;
};

struct EndBlockFields {
  uint16_t compression_marker = 0;
  uint32_t file_count = 0;     // final piece: files with a nonzero size
  uint64_t total_stored = 0;   // final piece: stored bytes of the whole set
  uint64_t trailer_offset = 0; // T
  uint16_t piece_number = 0;
  uint16_t final_piece = 0;
  PackedTime backup_time;
  uint8_t encrypted = 0;
  uint8_t final_piece_again = 0;
  uint8_t split = 0;
};

// Writes the 74-byte header: `tag` (kSetTag, kFileTag or kEndTag) and the
// fields.
void BuildBlockHeader(uint8_t* out, const char* tag, const BlockHeaderFields& fields);

void BuildSetBlock(SetBlockImage* image, const SetBlockFields& fields);
void BuildFileBlock(FileBlockImage* image, const FileBlockFields& fields);
void BuildEndBlock(EndBlockImage* image, const EndBlockFields& fields);

// True when the image starts with `tag` (kSetTag, kFileTag or kEndTag).
bool HasTag(const uint8_t* image, const char* tag);

SetBlockFields ParseSetBlock(const SetBlockImage& image);
FileBlockFields ParseFileBlock(const FileBlockImage& image);
EndBlockFields ParseEndBlock(const EndBlockImage& image);

#endif  // KESTRUN_CONTAINER_CONTAINER_BLOCKS_H_

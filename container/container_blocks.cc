#include "container/container_blocks.h"

#include <cstring>

namespace {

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
    value |= static_cast<uint64_t>(image[offset + i]) << (8 * i);
  }
  return static_cast<T>(value);
}

void PutTime(uint8_t* image, size_t offset, const PackedTime& time) {
  std::memcpy(image + offset, time.bytes.data(), time.bytes.size());
}

PackedTime GetTime(const uint8_t* image, size_t offset) {
  PackedTime time;
  std::memcpy(time.bytes.data(), image + offset, time.bytes.size());
  return time;
}

BlockHeaderFields ParseHeader(const uint8_t* image) {
  BlockHeaderFields fields;
  fields.next_entry = Get<uint64_t>(image, 8);
  fields.source_size = Get<uint64_t>(image, 18);
  fields.offset = Get<uint64_t>(image, 26);
  fields.stored_length = Get<uint64_t>(image, 34);
  fields.last_portion = Get<uint64_t>(image, 42);
  fields.piece_number = image[50];
  fields.cut_marker = image[51];
  fields.cut_size = Get<uint64_t>(image, 66);
  return fields;
}

}  // namespace

void BuildBlockHeader(uint8_t* out, const char* tag, const BlockHeaderFields& fields) {
  std::memset(out, 0, kBlockHeaderSize);
  std::memcpy(out, tag, 4);
  Put<uint64_t>(out, 8, fields.next_entry);
  Put<uint64_t>(out, 18, fields.source_size);
  Put<uint64_t>(out, 26, fields.offset);
  Put<uint64_t>(out, 34, fields.stored_length);
  Put<uint64_t>(out, 42, fields.last_portion);
  out[50] = fields.piece_number;
  out[51] = fields.cut_marker;
  Put<uint64_t>(out, 66, fields.cut_size);
}

void BuildSetBlock(SetBlockImage* image, const SetBlockFields& fields) {
  uint8_t* p = image->data();
  image->fill(0);
  BuildBlockHeader(p, "SSET", BlockHeaderFields{});
  Put<uint16_t>(p, 78, fields.compression_marker);
  Put<uint16_t>(p, 80, fields.key_bits);
  Put<uint16_t>(p, 82, fields.encrypted);
  Put<uint16_t>(p, 84, 0x8888);
  Put<uint16_t>(p, 86, fields.piece_number);
  Put<uint16_t>(p, 88, fields.name_length);
  Put<uint16_t>(p, 92, fields.description_length);
  Put<uint16_t>(p, 94, fields.name_length);
  Put<uint16_t>(p, 96, fields.password_length);
  Put<uint16_t>(p, 98, fields.password_position);
  Put<uint64_t>(p, 104, fields.trailer_offset);
  PutTime(p, 112, fields.backup_time);
  p[118] = 7;
  p[119] = 7;
  Put<int32_t>(p, 120, fields.time_zone_bias);
  p[126] = fields.final_piece;
  Put<uint16_t>(p, 127, fields.piece_list_length);
  Put<uint16_t>(p, 129, fields.piece_list_position);
}

void BuildFileBlock(FileBlockImage* image, const FileBlockFields& fields) {
  uint8_t* p = image->data();
  image->fill(0);
  BuildBlockHeader(p, "FILE", fields.header);
  Put<uint32_t>(p, 74, fields.attributes);
  PutTime(p, 78, fields.last_write_time);
  PutTime(p, 84, fields.creation_time);
  PutTime(p, 90, fields.backup_time);
  PutTime(p, 96, fields.last_access_time);
  Put<uint32_t>(p, 110, fields.type);
  Put<uint16_t>(p, 114, fields.name_length);
  Put<uint32_t>(p, 118, fields.crc);
  Put<uint32_t>(p, 122, fields.flags);
  Put<uint32_t>(p, 126, fields.crc_present);
}

void BuildEndBlock(EndBlockImage* image, const EndBlockFields& fields) {
  uint8_t* p = image->data();
  image->fill(0);
  BuildBlockHeader(p, "ESET", BlockHeaderFields{});
  Put<uint16_t>(p, 78, fields.compression_marker);
  Put<uint32_t>(p, 80, fields.file_count);
  Put<uint64_t>(p, 84, fields.total_stored);
  Put<uint64_t>(p, 92, fields.trailer_offset);
  Put<uint16_t>(p, 100, fields.piece_number);
  Put<uint16_t>(p, 102, fields.final_piece);
  PutTime(p, 104, fields.backup_time);
  p[117] = fields.encrypted;
  p[118] = fields.final_piece_again;
  p[119] = fields.split;
  p[120] = 1;
}

bool HasTag(const uint8_t* image, const char* tag) { return std::memcmp(image, tag, 4) == 0; }

SetBlockFields ParseSetBlock(const SetBlockImage& image) {
  const uint8_t* p = image.data();
  SetBlockFields fields;
  fields.compression_marker = Get<uint16_t>(p, 78);
  fields.key_bits = Get<uint16_t>(p, 80);
  fields.encrypted = Get<uint16_t>(p, 82);
  fields.piece_number = Get<uint16_t>(p, 86);
  fields.name_length = Get<uint16_t>(p, 88);
  fields.description_length = Get<uint16_t>(p, 92);
  fields.password_length = Get<uint16_t>(p, 96);
  fields.password_position = Get<uint16_t>(p, 98);
  fields.trailer_offset = Get<uint64_t>(p, 104);
  fields.backup_time = GetTime(p, 112);
  fields.time_zone_bias = Get<int32_t>(p, 120);
  fields.final_piece = p[126];
  fields.piece_list_length = Get<uint16_t>(p, 127);
  fields.piece_list_position = Get<uint16_t>(p, 129);
  return fields;
}

FileBlockFields ParseFileBlock(const FileBlockImage& image) {
  const uint8_t* p = image.data();
  FileBlockFields fields;
  fields.header = ParseHeader(p);
  fields.attributes = Get<uint32_t>(p, 74);
  fields.last_write_time = GetTime(p, 78);
  fields.creation_time = GetTime(p, 84);
  fields.backup_time = GetTime(p, 90);
  fields.last_access_time = GetTime(p, 96);
  fields.type = Get<uint32_t>(p, 110);
  fields.name_length = Get<uint16_t>(p, 114);
  fields.crc = Get<uint32_t>(p, 118);
  fields.flags = Get<uint32_t>(p, 122);
  fields.crc_present = Get<uint32_t>(p, 126);
  return fields;
}

EndBlockFields ParseEndBlock(const EndBlockImage& image) {
  const uint8_t* p = image.data();
  EndBlockFields fields;
  fields.compression_marker = Get<uint16_t>(p, 78);
  fields.file_count = Get<uint32_t>(p, 80);
  fields.total_stored = Get<uint64_t>(p, 84);
  fields.trailer_offset = Get<uint64_t>(p, 92);
  fields.piece_number = Get<uint16_t>(p, 100);
  fields.final_piece = Get<uint16_t>(p, 102);
  fields.backup_time = GetTime(p, 104);
  fields.encrypted = p[117];
  fields.final_piece_again = p[118];
  fields.split = p[119];
  return fields;
}

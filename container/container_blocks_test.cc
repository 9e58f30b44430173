/*
 * Checks the block builders against images assembled by hand. Each golden test fills a struct with
 * recognisable values, builds over a buffer of 0xEE bytes and compares every byte with an image
 * made from literal offsets, so a wrong constant in container_format.h cannot hide by being wrong
 * in both places. A few fields are then parsed back from the same image. The other tests fix the
 * block sizes and the zero header of "SSET" and "ESET" blocks.
 */
#include "container/container_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "include/kestrun.h"

// Entry types are stored as these numbers in "FILE" blocks and catalogs.
static_assert(kEntryTypeFile == 100 && kEntryTypeFolder == 101 && kEntryTypeHost == 102);

namespace {

// One field of an expected image: `size` little-endian bytes of `value`.
struct Field {
  size_t offset;
  // At most 8, the width of `value`; only the low `size` bytes of it are used.
  size_t size;
  uint64_t value;
};

template <size_t N>
std::array<uint8_t, N> Expected(const char* tag, std::initializer_list<Field> fields,
                                std::initializer_list<std::pair<size_t, PackedTime>> times = {}) {
  // Starts from all zeros, so any byte that no entry names is expected to be zero; this is how the
  // reserved gaps get tested.
  std::array<uint8_t, N> image{};
  std::memcpy(image.data(), tag, 4);
  for (const Field& f : fields) {
    for (size_t i = 0; i < f.size; ++i)
      image[f.offset + i] = static_cast<uint8_t>(f.value >> (8 * i));
  }
  for (const auto& [offset, time] : times) std::memcpy(image.data() + offset, time.bytes.data(), 6);
  return image;
}

// Reports the first differing offset, which names the misplaced field.
template <size_t N>
void ExpectSameImage(const std::array<uint8_t, N>& actual, const std::array<uint8_t, N>& expected) {
  for (size_t i = 0; i < N; ++i) {
    // A failed ASSERT_EQ returns from this helper only. One bad image therefore gives one message,
    // and the calling test goes on to its parsing checks.
    ASSERT_EQ(actual[i], expected[i]) << "first difference at offset " << i;
  }
}

// Four times without a byte in common, so two swapped time slots or a shifted copy change the
// image.
const PackedTime kTimeA{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
const PackedTime kTimeB{{0x11, 0x12, 0x13, 0x14, 0x15, 0x16}};
const PackedTime kTimeC{{0x21, 0x22, 0x23, 0x24, 0x25, 0x26}};
const PackedTime kTimeD{{0x31, 0x32, 0x33, 0x34, 0x35, 0x36}};

TEST(ContainerBlocksTest, SizesAreFixed) {
  EXPECT_EQ(sizeof(SetBlockImage), 158u);
  EXPECT_EQ(sizeof(FileBlockImage), 130u);
  EXPECT_EQ(sizeof(EndBlockImage), 142u);
}

TEST(ContainerBlocksTest, FileBlockGoldenBytes) {
  FileBlockFields f;
  // The bytes within this value all differ, so a reversed byte order shows up: the low byte 0x18
  // belongs at offset 8 and the high byte 0x11 at offset 15.
  f.header.next_entry = 0x1112131415161718;
  f.header.source_size = 0x2122232425262728;
  f.header.offset = 0x3132333435363738;
  f.header.stored_length = 0x4142434445464748;
  f.header.last_portion = 1;
  f.header.piece_number = 0x51;
  f.header.cut_marker = 0x52;
  f.header.cut_size = 0x6162636465666768;
  f.attributes = 0x71727374;
  f.last_write_time = kTimeA;
  f.creation_time = kTimeB;
  f.backup_time = kTimeC;
  f.last_access_time = kTimeD;
  f.type = kEntryTypeFile;
  f.name_length = 0x8182;
  f.crc = 0x91929394;
  f.flags = 0x123;
  f.crc_present = 1;
  FileBlockImage image;
  image.fill(0xEE);  // reserved bytes must be cleared, whatever was there
  BuildFileBlock(&image, f);
  ExpectSameImage(image, Expected<130>("FILE",
                                       {{8, 8, 0x1112131415161718},
                                        {18, 8, 0x2122232425262728},
                                        {26, 8, 0x3132333435363738},
                                        {34, 8, 0x4142434445464748},
                                        {42, 8, 1},
                                        {50, 1, 0x51},
                                        {51, 1, 0x52},
                                        {66, 8, 0x6162636465666768},
                                        {74, 4, 0x71727374},
                                        {110, 4, 100},
                                        {114, 2, 0x8182},
                                        {118, 4, 0x91929394},
                                        {122, 4, 0x123},
                                        {126, 4, 1}},
                                       {{78, kTimeA}, {84, kTimeB}, {90, kTimeC}, {96, kTimeD}}));
  // Reads back fields of different widths and a time, since the image comparison above exercises
  // only the builder.
  FileBlockFields back = ParseFileBlock(image);
  EXPECT_EQ(back.header.next_entry, f.header.next_entry);
  EXPECT_EQ(back.header.cut_size, f.header.cut_size);
  EXPECT_EQ(back.header.cut_marker, 0x52);
  EXPECT_EQ(back.flags, 0x123u);
  EXPECT_EQ(back.backup_time, kTimeC);
}

TEST(ContainerBlocksTest, SetBlockGoldenBytes) {
  SetBlockFields s;
  s.compression_marker = kCompressedSetMarker;
  s.key_bits = 256;
  s.encrypted = 1;
  s.piece_number = 3;
  s.name_length = 0x0A0B;
  s.description_length = 0x0C0D;
  s.password_length = 0x0E0F;
  s.password_position = 0x1011;
  s.trailer_offset = 0x2122232425262728;
  s.backup_time = kTimeA;
  // A negative bias tests the sign: -60 is stored as 0xFFFFFFC4 and must come back as -60.
  s.time_zone_bias = -60;
  s.final_piece = 1;
  s.piece_list_length = 0x3132;
  s.piece_list_position = 0x3334;
  SetBlockImage image;
  image.fill(0xEE);
  BuildSetBlock(&image, s);
  // The values at 84, 118 and 119 come from the builder and not from `s`, and the name length is
  // expected at both 88 and 94. The two 7s hold for the edition whose fixed bytes are 7; edition 2
  // uses 8 and 9.
  ExpectSameImage(image, Expected<158>("SSET",
                                       {{78, 2, 0xC106},
                                        {80, 2, 256},
                                        {82, 2, 1},
                                        {84, 2, 0x8888},
                                        {86, 2, 3},
                                        {88, 2, 0x0A0B},
                                        {92, 2, 0x0C0D},
                                        {94, 2, 0x0A0B},
                                        {96, 2, 0x0E0F},
                                        {98, 2, 0x1011},
                                        {104, 8, 0x2122232425262728},
                                        {118, 1, 7},
                                        {119, 1, 7},
                                        {120, 4, 0xFFFFFFC4},
                                        {126, 1, 1},
                                        {127, 2, 0x3132},
                                        {129, 2, 0x3334}},
                                       {{112, kTimeA}}));
  SetBlockFields back = ParseSetBlock(image);
  EXPECT_EQ(back.time_zone_bias, -60);
  EXPECT_EQ(back.trailer_offset, s.trailer_offset);
  EXPECT_EQ(back.piece_list_position, 0x3334);
}

TEST(ContainerBlocksTest, EndBlockGoldenBytes) {
  EndBlockFields e;
  e.compression_marker = kCompressedSetMarker;
  e.file_count = 0x41424344;
  e.total_stored = 0x5152535455565758;
  e.trailer_offset = 0x6162636465666768;
  e.piece_number = 0x0102;
  e.final_piece = 1;
  e.backup_time = kTimeB;
  e.encrypted = 1;
  e.final_piece_again = 1;
  e.split = 1;
  EndBlockImage image;
  image.fill(0xEE);
  BuildEndBlock(&image, e);
  // Offsets 102 and 118 hold the two final-piece fields, and the 1 at offset 120 is the fixed
  // byte, which `e` has no field for.
  ExpectSameImage(image, Expected<142>("ESET",
                                       {{78, 2, 0xC106},
                                        {80, 4, 0x41424344},
                                        {84, 8, 0x5152535455565758},
                                        {92, 8, 0x6162636465666768},
                                        {100, 2, 0x0102},
                                        {102, 2, 1},
                                        {117, 1, 1},
                                        {118, 1, 1},
                                        {119, 1, 1},
                                        {120, 1, 1}},
                                       {{104, kTimeB}}));
  EndBlockFields back = ParseEndBlock(image);
  EXPECT_EQ(back.trailer_offset, e.trailer_offset);
  EXPECT_EQ(back.total_stored, e.total_stored);
  EXPECT_EQ(back.file_count, e.file_count);
}

TEST(ContainerBlocksTest, HeaderOfSetAndEndBlocksIsZeroAfterTag) {
  // The images are not initialised here, so the zeros found below must have been written by the
  // builders.
  SetBlockImage set;
  BuildSetBlock(&set, SetBlockFields{});
  EndBlockImage end;
  BuildEndBlock(&end, EndBlockFields{});
  // Starts after the four tag bytes and stops before offset 74, where the fields of each kind
  // begin.
  for (size_t i = 4; i < kBlockHeaderSize; ++i) {
    EXPECT_EQ(set[i], 0) << i;
    EXPECT_EQ(end[i], 0) << i;
  }
  EXPECT_TRUE(HasTag(set.data(), "SSET"));
  EXPECT_TRUE(HasTag(end.data(), "ESET"));
  // The two tags differ only in their first letter, so this fails if that byte is skipped.
  EXPECT_FALSE(HasTag(end.data(), "SSET"));
}

}  // namespace

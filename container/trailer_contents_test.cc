/*
 * Builds a small piece with WriteIntermediateTrailer and reads it back with ReadTrailerContents,
 * so writer and reader are held to the same layout. One test compares the strings and entries; the
 * other damages copies of a good piece, at offsets learned from a first clean read, and expects
 * kResultDamagedPiece. Read passes the bytes through a file because the reader works on a
 * PieceInput.
 */
#include "container/trailer_contents.h"

#include <gtest/gtest.h>

#include "container/container_set.h"
#include "container/piece_file_for_test.h"
#include "include/kestrun.h"

namespace {

constexpr char16_t kPath[] = u"D:\\Backup\\Job_1.KBF";
constexpr size_t kData = 100;

// An intermediate piece 2 of an encrypted set: 100 data bytes, a piece list
// of two names, the host entry, a folder and a file cut in this piece.
std::vector<uint8_t> MakeIntermediatePiece(const TempFolder& folder) {
  ContainerSet set;
  set.Begin(kPath, SYSTEMTIME{2026, 3, 2, 17, 9, 30, 5, 0}, true, u"pw", 128);
  // Only the first piece is listed here. The writer adds the name of the current piece, so two
  // names are read back.
  set.piece_list.push_back(u"D:\\Backup\\Job_1_001.KBF");
  set.split = true;
  set.piece_number = 2;
  // The first two records belong to piece 1 but are still expected in this trailer.
  std::vector<TrailerRecord> records(3);
  records[0].name = u"HOST";
  records[0].type = kEntryTypeHost;
  records[0].piece_number = 1;
  records[0].flags = 0x21;
  records[1].name = u"C:\\data";
  records[1].type = kEntryTypeFolder;
  records[1].piece_number = 1;
  records[1].flags = 0x23;
  records[2].name = u"big.bin";
  records[2].type = kEntryTypeFile;
  records[2].piece_number = 2;
  records[2].offset = 0;
  records[2].stored_length = kData;
  records[2].cut_marker = 2;
  records[2].flags = 0x23;
  PieceFile file(folder.Linux("made"), true);
  std::vector<uint8_t> bytes(kData, 0x55);
  // The bytes written must match the position given to the trailer writer, so that the set block
  // starts right behind the data.
  EXPECT_EQ(file.Write(bytes.data(), kData), 0);
  std::u16string new_name;
  EXPECT_EQ(WriteIntermediateTrailer(set, kData, records, file, &new_name), 0);
  return ReadWholeFile(folder.Linux("made"));
}

int32_t Read(const TempFolder& folder, const std::vector<uint8_t>& bytes, TrailerContents* out) {
  WriteWholeFile(folder.Linux("read"), bytes);
  PieceFile file(folder.Linux("read"), false);
  return ReadTrailerContents(file, bytes.size(), out);
}

void PutLe(std::vector<uint8_t>* b, size_t offset, size_t size, uint64_t value) {
  // Low byte first: 0x4000 in two bytes becomes 00 40.
  for (size_t i = 0; i < size; ++i) (*b)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(TrailerContentsTest, ReadsEveryStringAndEntry) {
  TempFolder folder;
  TrailerContents t;
  ASSERT_EQ(Read(folder, MakeIntermediatePiece(folder), &t), 0);
  EXPECT_EQ(t.piece_name, u"D:\\Backup\\Job_1_002.KBF");
  EXPECT_EQ(t.check.password, u"pw");
  EXPECT_EQ(t.set.final_piece, 0);
  ASSERT_EQ(t.piece_list.size(), 2u);
  EXPECT_EQ(t.piece_list[0], u"D:\\Backup\\Job_1_001.KBF");
  EXPECT_EQ(t.piece_list[1], u"D:\\Backup\\Job_1_002.KBF");
  ASSERT_EQ(t.entries.size(), 3u);
  EXPECT_EQ(t.entries[0].name, u"HOST");
  EXPECT_EQ(t.entries[1].name, u"C:\\data");
  EXPECT_EQ(t.entries[2].name, u"big.bin");
  EXPECT_EQ(t.entries[2].fields.header.stored_length, kData);
  EXPECT_EQ(t.entries[2].fields.header.cut_marker, 2);
  // 10 is the stored size of "HOST": four units and a NUL, two bytes each. Going back over the
  // name and the block from next_entry must lead to the block's start.
  EXPECT_EQ(t.entries[0].block_offset, t.entries[0].fields.header.next_entry - kFileBlockSize - 10);
}

TEST(TrailerContentsTest, LengthsAndPositionsOutsideTheTrailerAreDamage) {
  TempFolder folder;
  const std::vector<uint8_t> good = MakeIntermediatePiece(folder);
  TrailerContents t;
  ASSERT_EQ(Read(folder, good, &t), 0);
  const size_t sset = kData;
  const size_t first_entry = static_cast<size_t>(t.entries[0].block_offset);
  const size_t last_entry = static_cast<size_t>(t.entries[2].block_offset);
  // Each case overwrites one field. The next-entry value, two bytes too high, still points inside
  // the trailer, so only the comparison with the end of the name can catch it.
  struct Case {
    const char* what;
    size_t offset, size;
    uint64_t value;
  } cases[] = {
      {"name and description longer than the trailer", sset + set_block::kNameLength, 2, 0xFFFF},
      {"piece list past the trailer", sset + set_block::kPieceListPosition, 2, 0xFFF0},
      {"an entry that is not tagged FILE", first_entry, 1, 'X'},
      {"a next-entry offset that skips bytes", first_entry + block_header::kNextEntry, 8,
       t.entries[1].block_offset + 2},
      {"a name running into the end block", last_entry + file_block::kNameLength, 2, 0x4000},
  };
  for (const Case& c : cases) {
    // Starting from the good bytes keeps each case to one fault. The case values were copied from
    // t earlier, so reading into t again does not alter them.
    std::vector<uint8_t> bad = good;
    PutLe(&bad, c.offset, c.size, c.value);
    EXPECT_EQ(Read(folder, bad, &t), kResultDamagedPiece) << c.what;
  }
  // Bytes between the last entry and the end block.
  std::vector<uint8_t> padded = good;
  // The end block still closes the piece, but the entries now stop seven bytes before it, too few
  // for another file block.
  padded.insert(padded.end() - kEndBlockSize, 7, 0);
  EXPECT_EQ(Read(folder, padded, &t), kResultDamagedPiece) << "a trailer with a gap before ESET";
}

}  // namespace

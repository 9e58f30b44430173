/*
 * Checks that ReadFinalPortionEntries picks out the right entries and refuses damaged ones.
 * MakeSecondPiece writes a real piece with WriteFinalTrailer, the tests alter copies of its bytes,
 * and Read runs the trailer check and then the entry reader on them.
 */
#include "container/piece_entries.h"

#include <gtest/gtest.h>

#include "container/container_set.h"
#include "container/piece_file_for_test.h"
#include "include/kestrun.h"

namespace {

constexpr char16_t kPath[] = u"D:\\Backup\\Job_2.KBF";

// Builds a file entry; last is 1 when the portion ends its item in that piece and 0 when the item
// goes on in the next.
TrailerRecord Record(std::u16string_view name, uint8_t piece, uint64_t offset, uint64_t length,
                     uint64_t last, uint32_t crc_kept, uint32_t crc) {
  TrailerRecord r;
  r.name = name;
  r.type = kEntryTypeFile;
  r.piece_number = piece;
  r.offset = offset;
  r.stored_length = length;
  r.last_portion = last;
  r.flags = 0x23;
  r.crc_kept = crc_kept;
  r.crc = crc;
  return r;
}

// A second piece of 300 data bytes whose trailer also describes piece 1.
std::vector<uint8_t> MakeSecondPiece(const TempFolder& folder) {
  ContainerSet set;
  set.Begin(kPath, SYSTEMTIME{2026, 1, 4, 1, 0, 0, 0, 0}, false, u"", 0);
  set.piece_number = 2;
  set.data_end = 300;
  // The piece 2 portions fill its 300 data bytes without gaps: 0 to 100, 100 to 120 and 120 to
  // 300. Offset 0 also occurs in piece 1, so a reader that ignored the piece number would mix the
  // two up.
  const std::vector<TrailerRecord> records = {
      Record(u"in-piece-1.txt", 1, 0, 50, 1, 1, 0x1111),
      Record(u"cut.bin", 1, 50, 70, 0, 0, 0),
      Record(u"cut.bin", 2, 0, 100, 1, 1, 0xCAFE),
      Record(u"no-crc.txt", 2, 100, 20, 1, 0, 0),
      Record(u"a-rather-longer-name-than-the-others.txt", 2, 120, 180, 1, 1, 0xBEEF),
  };
  PieceFile file(folder.Linux("made"), true);
  std::vector<uint8_t> bytes(300, 0x55);
  EXPECT_EQ(file.Write(bytes.data(), 300), 0);
  EXPECT_EQ(WriteFinalTrailer(set, 0, records, file), 0);
  return ReadWholeFile(folder.Linux("made"));
}

// The trailer must pass CheckPieceTrailer first, since the entry reader finds its start from it.
// An error from either step is returned.
int32_t Read(const TempFolder& folder, const std::vector<uint8_t>& bytes, FinalPortionEntries* out) {
  WriteWholeFile(folder.Linux("check"), bytes);
  PieceFile file(folder.Linux("check"), false);
  PieceTrailer trailer;
  int32_t result = CheckPieceTrailer(file, &trailer);
  if (result != 0) return result;
  return ReadFinalPortionEntries(file, trailer, out);
}

TEST(PieceEntriesTest, FinalPortionsOfThePieceAreFoundByOffset) {
  TempFolder folder;
  FinalPortionEntries entries;
  ASSERT_EQ(Read(folder, MakeSecondPiece(folder), &entries), 0);
  // Portions of piece 1 and cut portions are not this piece's final ones.
  ASSERT_EQ(entries.size(), 3u);
  // Offset 0 must give the piece 2 portion of cut.bin, with 100 bytes and CRC 0xCAFE, and not the
  // 50 bytes of piece 1.
  EXPECT_EQ(entries.at(0).stored_length, 100u);
  EXPECT_TRUE(entries.at(0).crc_kept);
  EXPECT_EQ(entries.at(0).crc, 0xCAFEu);
  EXPECT_FALSE(entries.at(100).crc_kept);
  EXPECT_EQ(entries.at(120).crc, 0xBEEFu);
}

TEST(PieceEntriesTest, DamagedEntriesAreRefused) {
  TempFolder folder;
  const std::vector<uint8_t> good = MakeSecondPiece(folder);
  // The first entry follows the strings behind the "SSET" block at 300.
  const size_t strings = good[300 + 88] | (good[300 + 89] << 8);
  // Both lengths are read low byte first, and 158 is the distance from the start of the "SSET"
  // block to the strings behind it.
  const size_t description = good[300 + 92] | (good[300 + 93] << 8);
  const size_t first = 300 + 158 + strings + description;
  // Guards the computed offset: were it wrong, the cases below would damage some other field.
  ASSERT_EQ(std::string(good.begin() + first, good.begin() + first + 4), "FILE");
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"wrong tag", first, 'X'},
      {"next-entry field off by one", first + 8, static_cast<uint8_t>(good[first + 8] + 1)},
      {"name length past the next entry", first + 115, 0x7F},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    // One byte changes per case. The tag and length checks come before the piece number is looked
    // at, so entries of other pieces must be sound too.
    bad[c.at] = c.value;
    FinalPortionEntries entries;
    EXPECT_EQ(Read(folder, bad, &entries), 8106) << c.what;
  }
  // Entries cut off before the "ESET" block: the piece ends inside them.
  std::vector<uint8_t> cut(good.begin(), good.begin() + first + 60);
  // Only 60 bytes of the first 130-byte entry block remain, followed directly by the last 142
  // bytes of the good piece.
  cut.insert(cut.end(), good.end() - 142, good.end());
  FinalPortionEntries entries;
  EXPECT_EQ(Read(folder, cut, &entries), 8106);
}

}  // namespace

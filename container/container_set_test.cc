/*
 * Checks the trailer writers by writing pieces to temporary files and reading them back with a
 * parser that uses literal byte offsets instead of the writer's constants. ParsedPiece goes from
 * the end block to the set block, then through the strings and along the chain of entries,
 * checking each link on the way. The tests cover names and descriptions, encrypted and unencrypted
 * sets, a set of three pieces, and failures, where the result code and the untouched file or set
 * matter.
 */
#include "container/container_set.h"

#include <gtest/gtest.h>

#include <cstring>

#include "container/piece_file_for_test.h"
#include "include/kestrun.h"

namespace {

constexpr char16_t kContainerPath[] = u"D:\\Backup\\Daily_4.KBF";

// Reads a little-endian value of up to 8 bytes: the bytes 02 01 give 0x0102. at() throws past the
// end, so a wrong offset fails the test instead of reading stray memory.
uint64_t Le(const std::vector<uint8_t>& b, size_t offset, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= static_cast<uint64_t>(b.at(offset + i)) << (8 * i);
  return v;
}

// Reads `bytes` UTF-16LE bytes at `offset`: the text up to its NUL.
std::u16string TextAt(const std::vector<uint8_t>& b, size_t offset, size_t bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    char16_t c = static_cast<char16_t>(Le(b, offset + i, 2));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Splits a list of NUL-ended names. A NUL met while current is empty ends the list: A, NUL, B,
// NUL, NUL gives A and B. A name still open when the bytes run out is dropped, so a lost
// terminator shows up as a missing name.
std::vector<std::u16string> ListAt(const std::vector<uint8_t>& b, size_t offset, size_t bytes) {
  std::vector<std::u16string> names;
  std::u16string current;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    char16_t c = static_cast<char16_t>(Le(b, offset + i, 2));
    if (c == 0) {
      if (current.empty()) break;
      names.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return names;
}

struct ParsedEntry {
  uint64_t at;
  uint64_t next;
  std::u16string name;
  uint32_t type, flags, crc, crc_present;
  uint64_t size, offset, stored, last;
  uint8_t piece, cut;
};

// Reads a whole piece back by the layout alone, independently of the
// writer's code.
struct ParsedPiece {
  uint64_t t = 0;
  std::vector<uint8_t> bytes;
  std::u16string name, description, password;
  std::vector<std::u16string> piece_list;
  std::vector<ParsedEntry> entries;

  explicit ParsedPiece(const std::string& path) : bytes(ReadWholeFile(path)) {
    // The end block is the last 142 bytes, so reading starts there: its field at 92 leads to the
    // set block, which repeats the same offset at 104. The file must hold a complete trailer, as
    // this subtraction is unsigned.
    const size_t eset = bytes.size() - 142;
    EXPECT_EQ(std::memcmp(&bytes[eset], "ESET", 4), 0);
    t = Le(bytes, eset + 92, 8);
    EXPECT_EQ(std::memcmp(&bytes[t], "SSET", 4), 0);
    EXPECT_EQ(Le(bytes, t + 104, 8), t);
    // String positions count from the end of the 158-byte set block. The lengths n, d and p are in
    // bytes and include the NUL, so the strings lie back to back.
    const size_t after = t + 158;
    const size_t n = Le(bytes, t + 88, 2), d = Le(bytes, t + 92, 2), p = Le(bytes, t + 96, 2);
    EXPECT_EQ(Le(bytes, t + 94, 2), n);
    name = TextAt(bytes, after, n);
    description = TextAt(bytes, after + n, d);
    if (p != 0) {
      EXPECT_EQ(Le(bytes, t + 98, 2), n + d);
      password = TextAt(bytes, after + Le(bytes, t + 98, 2), p);
    }
    const size_t l = Le(bytes, t + 127, 2);
    if (l != 0) {
      EXPECT_EQ(Le(bytes, t + 129, 2), n + d + p);
      piece_list = ListAt(bytes, after + n + d + p, l);
    }
    // The loop follows the stored links, not computed positions. Each link must point just past
    // its 130-byte block and name, and the last one must land on the end block.
    uint64_t at = after + n + d + p + l;
    while (at < eset) {
      EXPECT_EQ(std::memcmp(&bytes[at], "FILE", 4), 0);
      ParsedEntry e;
      e.at = at;
      e.next = Le(bytes, at + 8, 8);
      e.size = Le(bytes, at + 18, 8);
      e.offset = Le(bytes, at + 26, 8);
      e.stored = Le(bytes, at + 34, 8);
      e.last = Le(bytes, at + 42, 8);
      e.piece = bytes[at + 50];
      e.cut = bytes[at + 51];
      e.type = static_cast<uint32_t>(Le(bytes, at + 110, 4));
      size_t name_bytes = Le(bytes, at + 114, 2);
      e.crc = static_cast<uint32_t>(Le(bytes, at + 118, 4));
      e.flags = static_cast<uint32_t>(Le(bytes, at + 122, 4));
      e.crc_present = static_cast<uint32_t>(Le(bytes, at + 126, 4));
      e.name = TextAt(bytes, at + 130, name_bytes);
      EXPECT_EQ(e.next, at + 130 + name_bytes);
      entries.push_back(e);
      at = e.next;
    }
    EXPECT_EQ(at, eset) << "the last next-entry offset must be the ESET offset";
  }

  // The offset is relative to the end block here and to the set block in SetField.
  uint64_t EndField(size_t offset, size_t size) const {
    return Le(bytes, bytes.size() - 142 + offset, size);
  }
  uint64_t SetField(size_t offset, size_t size) const { return Le(bytes, t + offset, size); }
};

// Makes a record for a file that ends in its piece, with size equal to the stored length. The name
// is only a view, so its text must outlive the record; the literals passed here do.
TrailerRecord Record(std::u16string_view name, uint32_t type, uint8_t piece, uint64_t offset,
                     uint64_t stored, uint32_t flags) {
  TrailerRecord r;
  r.name = name;
  r.type = type;
  r.piece_number = piece;
  r.offset = offset;
  r.stored_length = stored;
  r.last_portion = 1;
  r.flags = flags;
  r.size = stored;
  return r;
}

// SYSTEMTIME holds the weekday between month and day, so this is 18 December 2026, a Friday (5),
// at 9:54:48.
SYSTEMTIME StartTime() { return SYSTEMTIME{2026, 12, 5, 18, 9, 54, 48, 0}; }

// Fills the data area so that the trailer really starts at the offset the test gives; the content
// is not checked.
void WriteData(PieceFile& file, size_t count) {
  std::vector<uint8_t> data(count, 0x5A);
  ASSERT_EQ(file.Write(data.data(), static_cast<uint32_t>(data.size())), 0);
}

TEST(ContainerSetTest, DescriptionAndPieceNames) {
  EXPECT_EQ(FormatSetDescription(kContainerPath, StartTime()),
            u"D:\\Backup\\Daily_4.KBF at 12-18-2026 on 9:54:48");
  std::u16string long_path(2000, u'x');
  EXPECT_EQ(FormatSetDescription(long_path, StartTime()).size(), kMaxDescriptionLength);

  std::u16string name;
  ASSERT_EQ(MakePieceName(kContainerPath, 1, &name), 0);
  EXPECT_EQ(name, u"D:\\Backup\\Daily_4_001.KBF");
  // The dot in the folder name must not be taken for the one before the extension, and the number
  // is padded to three digits.
  ASSERT_EQ(MakePieceName(u"D:\\a.b\\Set.KBF", 12, &name), 0);
  EXPECT_EQ(name, u"D:\\a.b\\Set_012.KBF");
  EXPECT_EQ(MakePieceName(u"D:\\Backup\\NoExtension", 1, &name), 8201);
}

// The name takes 44 bytes, the description 94 and the password 14, so the first entry starts at
// 1000 + 158 + 152 = 1310. One of the five records has flags 0 and gets no entry, so b.bin is
// record 4 but entry 3.
TEST(ContainerSetTest, UnsplitEncryptedSet) {
  TempFolder folder;
  ContainerSet set;
  set.Begin(kContainerPath, StartTime(), true, u"secret", 192);
  EXPECT_EQ(set.key_bits, 192);
  std::vector<TrailerRecord> records = {
      Record(u"HOSTNAME", kEntryTypeHost, 1, 0, 0, 0x21),
      Record(u"C:\\data", kEntryTypeFolder, 1, 0, 0, 0x23),
      Record(u"a.txt", kEntryTypeFile, 1, 0, 700, 0x23),
      Record(u"never-written", kEntryTypeFile, 1, 700, 0, 0),  // flags 0: no entry
      Record(u"b.bin", kEntryTypeFile, 1, 700, 300, 0x33),
  };
  records[4].crc = 0xCAFEBABE;
  records[4].crc_kept = 1;
  // The caller keeps these values. data_end must equal the bytes written to the piece, or the
  // stored trailer offset would miss the set block.
  set.data_end = 1000;
  set.nonempty_files = 2;
  set.total_stored = 1000;
  {
    PieceFile file(folder.Linux("p.KBF"), true);
    WriteData(file, 1000);
    ASSERT_EQ(WriteFinalTrailer(set, 0, records, file), 0);
  }
  ParsedPiece piece(folder.Linux("p.KBF"));
  EXPECT_EQ(piece.t, 1000u);
  EXPECT_EQ(piece.name, kContainerPath);
  EXPECT_EQ(piece.description, FormatSetDescription(kContainerPath, StartTime()));
  EXPECT_EQ(piece.password, u"secret");
  EXPECT_TRUE(piece.piece_list.empty());
  EXPECT_EQ(piece.SetField(127, 2), 0u);
  EXPECT_EQ(piece.SetField(129, 2), 0u);
  EXPECT_EQ(piece.SetField(78, 2), 0xC106u);
  EXPECT_EQ(piece.SetField(80, 2), 192u);
  EXPECT_EQ(piece.SetField(82, 2), 1u);
  EXPECT_EQ(piece.SetField(126, 1), 1u);
  EXPECT_EQ(piece.SetField(86, 2), 1u);

  ASSERT_EQ(piece.entries.size(), 4u);
  EXPECT_EQ(piece.entries[0].name, u"HOSTNAME");
  EXPECT_EQ(piece.entries[0].type, kEntryTypeHost);
  EXPECT_EQ(piece.entries[1].name, u"C:\\data");
  EXPECT_EQ(piece.entries[3].name, u"b.bin");
  EXPECT_EQ(piece.entries[3].offset, 700u);
  EXPECT_EQ(piece.entries[3].stored, 300u);
  EXPECT_EQ(piece.entries[3].crc, 0xCAFEBABEu);
  EXPECT_EQ(piece.entries[3].crc_present, 1u);
  EXPECT_EQ(piece.entries[3].flags, 0x33u);

  EXPECT_EQ(piece.EndField(78, 2), 0xC106u);
  EXPECT_EQ(piece.EndField(80, 4), 2u);
  EXPECT_EQ(piece.EndField(84, 8), 1000u);
  EXPECT_EQ(piece.EndField(100, 2), 1u);
  EXPECT_EQ(piece.EndField(102, 2), 1u);
  EXPECT_EQ(piece.EndField(117, 1), 1u);
  EXPECT_EQ(piece.EndField(118, 1), 1u);
  EXPECT_EQ(piece.EndField(119, 1), 0u);
  EXPECT_EQ(piece.EndField(120, 1), 1u);
  EXPECT_EQ(piece.EndField(104, 6), piece.SetField(112, 6));
}

// A key size of 256 comes with an empty password to show that the size is then ignored and 0 is
// stored. data_end stays 0, so the set block opens the file.
TEST(ContainerSetTest, UnencryptedSetHasNoPasswordFields) {
  TempFolder folder;
  ContainerSet set;
  set.Begin(kContainerPath, StartTime(), false, u"", 256);
  {
    PieceFile file(folder.Linux("p.KBF"), true);
    ASSERT_EQ(WriteFinalTrailer(set, 0, {Record(u"H", kEntryTypeHost, 1, 0, 0, 0x21)}, file), 0);
  }
  ParsedPiece piece(folder.Linux("p.KBF"));
  EXPECT_EQ(piece.t, 0u);
  EXPECT_EQ(piece.SetField(78, 2), 0u);
  EXPECT_EQ(piece.SetField(80, 2), 0u);
  EXPECT_EQ(piece.SetField(82, 2), 0u);
  EXPECT_EQ(piece.SetField(96, 2), 0u);
  EXPECT_EQ(piece.SetField(98, 2), 0u);
  EXPECT_TRUE(piece.password.empty());
  EXPECT_EQ(piece.EndField(117, 1), 0u);
}

// Plays the caller's part in a split: write the data, write the trailer, advance piece_number, add
// the next records. One file has a record per piece, with 5000 + 4000 + 100 = 9100 stored bytes in
// all.
TEST(ContainerSetTest, SetSplitIntoThreePieces) {
  TempFolder folder;
  ContainerSet set;
  set.Begin(kContainerPath, StartTime(), true, u"pw", 128);
  std::vector<TrailerRecord> records = {Record(u"HOST", kEntryTypeHost, 1, 0, 0, 0x21),
                                        Record(u"C:\\d", kEntryTypeFolder, 1, 0, 0, 0x23)};
  // A file cut at the end of piece 1, continued through piece 2 into piece 3.
  TrailerRecord cut1 = Record(u"big", kEntryTypeFile, 1, 0, 5000, 0x23);
  cut1.last_portion = 0;
  cut1.cut_marker = 1;
  cut1.cut_size = 5000;
  records.push_back(cut1);
  std::u16string names[2];
  {
    PieceFile file(folder.Linux("1"), true);
    WriteData(file, 5000);
    ASSERT_EQ(WriteIntermediateTrailer(set, 5000, records, file, &names[0]), 0);
  }
  set.piece_number = 2;  // the piece change that follows the trailer
  TrailerRecord cut2 = cut1;
  cut2.piece_number = 2;
  cut2.stored_length = 4000;
  cut2.cut_marker = 2;
  cut2.cut_size = 4000;
  records.push_back(cut2);
  TrailerRecord last = cut2;
  last.piece_number = 3;
  last.stored_length = 100;
  last.last_portion = 1;
  last.cut_marker = 0;
  records.push_back(last);  // must not appear before piece 3
  {
    PieceFile file(folder.Linux("2"), true);
    WriteData(file, 4000);
    ASSERT_EQ(WriteIntermediateTrailer(set, 4000, records, file, &names[1]), 0);
  }
  set.piece_number = 3;
  // data_end counts within the current piece, while total_stored spans the whole set.
  set.data_end = 100;
  set.nonempty_files = 1;
  set.total_stored = 9100;
  {
    PieceFile file(folder.Linux("3"), true);
    WriteData(file, 100);
    ASSERT_EQ(WriteFinalTrailer(set, 0, records, file), 0);
  }
  EXPECT_EQ(names[0], u"D:\\Backup\\Daily_4_001.KBF");
  EXPECT_EQ(names[1], u"D:\\Backup\\Daily_4_002.KBF");

  ParsedPiece p1(folder.Linux("1")), p2(folder.Linux("2")), p3(folder.Linux("3"));
  EXPECT_EQ(p1.name, names[0]);
  EXPECT_EQ(p1.piece_list, std::vector<std::u16string>{names[0]});
  EXPECT_EQ(p2.name, names[1]);
  EXPECT_EQ(p2.piece_list, (std::vector<std::u16string>{names[0], names[1]}));
  EXPECT_EQ(p3.name, kContainerPath);
  EXPECT_EQ(p3.piece_list,
            (std::vector<std::u16string>{names[0], names[1], std::u16string(kContainerPath)}));
  // Intermediate pieces carry zero totals and no final mark, yet they are marked split and repeat
  // the password.
  for (const ParsedPiece* p : {&p1, &p2}) {
    EXPECT_EQ(p->SetField(126, 1), 0u);
    EXPECT_EQ(p->EndField(80, 4), 0u);
    EXPECT_EQ(p->EndField(84, 8), 0u);
    EXPECT_EQ(p->EndField(102, 2), 0u);
    EXPECT_EQ(p->EndField(118, 1), 0u);
    EXPECT_EQ(p->EndField(119, 1), 1u);
    EXPECT_EQ(p->password, u"pw");
  }
  EXPECT_EQ(p1.SetField(86, 2), 1u);
  EXPECT_EQ(p2.SetField(86, 2), 2u);
  EXPECT_EQ(p3.SetField(86, 2), 3u);
  EXPECT_EQ(p3.SetField(126, 1), 1u);
  EXPECT_EQ(p3.EndField(119, 1), 1u);
  EXPECT_EQ(p3.EndField(80, 4), 1u);
  EXPECT_EQ(p3.EndField(84, 8), 9100u);

  // The trailer of piece k describes the entries of pieces 1 to k.
  EXPECT_EQ(p1.entries.size(), 3u);
  // The record of piece 3 was already in the vector when piece 2 was closed, so a count of 4 shows
  // that it was held back.
  EXPECT_EQ(p2.entries.size(), 4u);
  ASSERT_EQ(p3.entries.size(), 5u);
  EXPECT_EQ(p1.entries[2].cut, 1u);
  EXPECT_EQ(p1.entries[2].last, 0u);
  EXPECT_EQ(p3.entries[4].piece, 3u);
  EXPECT_EQ(p3.entries[4].offset, 0u);
  EXPECT_EQ(p3.entries[4].cut, 0u);
  EXPECT_EQ(p3.entries[4].last, 1u);
  EXPECT_EQ(p3.entries[0].name, u"HOST");
}

// The piece name is made before the set changes or anything is written, so this failure leaves
// split, piece_list and the file as they were.
TEST(ContainerSetTest, PathWithoutDotWritesNothing) {
  TempFolder folder;
  ContainerSet set;
  set.Begin(u"D:\\Backup\\NoExtension", StartTime(), false, u"", 0);
  std::u16string name;
  {
    PieceFile file(folder.Linux("p"), true);
    EXPECT_EQ(WriteIntermediateTrailer(set, 0, {}, file, &name), 8201);
  }
  EXPECT_TRUE(ReadWholeFile(folder.Linux("p")).empty());
  EXPECT_FALSE(set.split);
  EXPECT_TRUE(set.piece_list.empty());
}

TEST(ContainerSetTest, FailedWrites) {
  TempFolder folder;
  ContainerSet set;
  set.Begin(kContainerPath, StartTime(), false, u"", 0);
  std::vector<TrailerRecord> records = {Record(u"H", kEntryTypeHost, 1, 0, 0, 0x21)};
  {
    // A failed backup writes no trailer at all.
    PieceFile file(folder.Linux("p"), true);
    EXPECT_EQ(WriteFinalTrailer(set, 97, records, file), 97);
  }
  EXPECT_TRUE(ReadWholeFile(folder.Linux("p")).empty());
  // Writes: SSET, name, description, FILE block, FILE name, ESET.
  struct Case {
    int failing_write;
    bool final_trailer;
    int32_t expected;
  };
  // An intermediate trailer writes its piece list after the description, which moves the FILE
  // block from write 4 to write 5, and there the write's own code is kept instead of 1133. These
  // sets are not encrypted, so no password write is counted.
  const Case cases[] = {
      {1, true, static_cast<int32_t>(ERROR_DISK_FULL)},
      {4, true, 1133},  // a FILE block of the final trailer
      {5, true, static_cast<int32_t>(ERROR_DISK_FULL)},
      {6, true, static_cast<int32_t>(ERROR_DISK_FULL)},
      {5, false, static_cast<int32_t>(ERROR_DISK_FULL)},  // intermediate: FILE block
  };
  for (const Case& c : cases) {
    // Each case needs its own set: the intermediate writer sets split and extends piece_list,
    // which would add a write to a later final trailer.
    ContainerSet fresh;
    fresh.Begin(kContainerPath, StartTime(), false, u"", 0);
    PieceFile file(folder.Linux("q"), true);
    file.FailWrite(c.failing_write);
    std::u16string name;
    int32_t result = c.final_trailer ? WriteFinalTrailer(fresh, 0, records, file)
                                     : WriteIntermediateTrailer(fresh, 0, records, file, &name);
    EXPECT_EQ(result, c.expected) << c.failing_write;
  }
}

}  // namespace

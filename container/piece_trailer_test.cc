/*
 * Tests the trailer reader against pieces made by the real writer. A good piece is built in
 * memory, single fields are overwritten at fixed offsets, and the result is written to a second
 * file and checked. Together the tests cover the values read from a good piece, the limits of the
 * data area, chosen kinds of damage and random damage.
 */
#include "container/piece_trailer.h"

#include <gtest/gtest.h>

#include <random>

#include "container/container_set.h"
#include "container/piece_file_for_test.h"
#include "include/kestrun.h"

namespace {

constexpr char16_t kPath[] = u"D:\\Backup\\Job_1.KBF";

// Writes a one-piece encrypted, compressed set with `data` bytes of data
// and `entries` host entries.
std::vector<uint8_t> MakePiece(const TempFolder& folder, size_t data, size_t entries = 1) {
  ContainerSet set;
  set.Begin(kPath, SYSTEMTIME{2026, 1, 4, 1, 0, 0, 0, 0}, true, u"p\u00e4ss", 256);
  // The trailer offset is taken from this value, so it must equal the number of data bytes written
  // below.
  set.data_end = data;
  TrailerRecord host;
  host.name = u"HOST";
  host.type = kEntryTypeHost;
  host.piece_number = 1;
  host.flags = 0x21;
  PieceFile file(folder.Linux("made"), true);
  std::vector<uint8_t> bytes(data, 0x77);
  EXPECT_EQ(file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  // The entries are copies of one host record; their number only makes the trailer longer.
  EXPECT_EQ(WriteFinalTrailer(set, 0, std::vector<TrailerRecord>(entries, host), file), 0);
  return ReadWholeFile(folder.Linux("made"));
}

// Puts the bytes into a file of their own, since the reader works on a PieceInput, and returns the
// reader's code unchanged.
int32_t Check(const TempFolder& folder, const std::vector<uint8_t>& bytes, PieceTrailer* out) {
  WriteWholeFile(folder.Linux("check"), bytes);
  PieceFile file(folder.Linux("check"), false);
  return CheckPieceTrailer(file, out);
}

// Overwrites a little-endian field in place, lowest byte first: 1024 in two bytes becomes 00 04.
// The vector is not grown, so the field must lie inside it.
void PutLe(std::vector<uint8_t>* b, size_t offset, size_t size, uint64_t value) {
  for (size_t i = 0; i < size; ++i) (*b)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(PieceTrailerTest, ReadsAGoodPiece) {
  TempFolder folder;
  std::vector<uint8_t> bytes = MakePiece(folder, 333);
  PieceTrailer trailer;
  ASSERT_EQ(Check(folder, bytes, &trailer), 0);
  EXPECT_EQ(trailer.password, u"p\u00e4ss");
  EXPECT_TRUE(trailer.Encrypted());
  EXPECT_EQ(trailer.KeyBits(), 256);
  EXPECT_TRUE(trailer.Compressed());
  EXPECT_EQ(ParseEndBlock(trailer.end_image).trailer_offset, 333u);
  EXPECT_EQ(trailer.DataEnd(), 333u);
  EXPECT_EQ(trailer.piece_name, kPath);
  EXPECT_EQ(trailer.PieceNumber(), 1);
}

TEST(PieceTrailerTest, PortionsMustLieInsideTheDataArea) {
  TempFolder folder;
  PieceTrailer trailer;
  ASSERT_EQ(Check(folder, MakePiece(folder, 1000), &trailer), 0);
  // An empty portion may sit right at the end, 1000+0, but not behind it, 1001+0. The INT64_MAX
  // rows would overflow a signed sum of offset and length.
  struct Case {
    int64_t offset, length;
    bool inside;
  } cases[] = {
      {0, 1000, true},   {999, 1, true},   {1000, 0, true},      {0, 0, true},
      {0, 1001, false},  {1000, 1, false}, {-1, 10, false},      {0, -1, false},
      {1, INT64_MAX, false}, {INT64_MAX, INT64_MAX, false}, {1001, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortionInsideDataArea(trailer, c.offset, c.length), c.inside)
        << c.offset << "+" << c.length;
  }
}

TEST(PieceTrailerTest, DamagedPiecesAreRefused) {
  TempFolder folder;
  const std::vector<uint8_t> good = MakePiece(folder, 64);
  // The end block is the last 142 bytes, and T equals the 64 data bytes, so both blocks can be
  // patched by offset.
  const size_t eset = good.size() - 142;
  const size_t t = 64;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty file", {}});
  // One byte less than the end block needs.
  cases.push_back({"141 bytes", std::vector<uint8_t>(good.end() - 141, good.end())});
  {
    auto b = good;
    b[eset] = 'X';
    cases.push_back({"wrong tag at the end", b});
  }
  {
    auto b = good;
    b[t + 1] = 'X';
    cases.push_back({"wrong tag at T", b});
  }
  {
    auto b = good;
    PutLe(&b, eset + 92, 8, good.size() + 10);
    cases.push_back({"T past the end", b});
  }
  {
    auto b = good;
    // Only 132 bytes are left from this T to the end of the file.
    PutLe(&b, eset + 92, 8, eset + 10);
    cases.push_back({"T inside the ESET block, SSET cut short", b});
  }
  {
    auto b = good;
    // All bits set is above INT64_MAX, so it is refused before the seek.
    PutLe(&b, eset + 92, 8, ~0ull);
    cases.push_back({"T beyond any offset", b});
  }
  {
    auto b = good;
    // 2000 is over the 1024-byte bound, so the length is refused before the field is read.
    PutLe(&b, t + 96, 2, 2000);
    cases.push_back({"password longer than its buffer", b});
  }
  {
    auto b = good;
    PutLe(&b, t + 88, 2, 0xFFFF);
    PutLe(&b, t + 92, 2, 0xFFFF);
    cases.push_back({"password field past the end", b});
  }
  {
    auto b = good;
    // 65535 is still within the name bound of 65536, so it is the short read that refuses this
    // piece.
    PutLe(&b, t + 88, 2, 0xFFFF);
    cases.push_back({"piece name past the end", b});
  }
  for (const Case& c : cases) {
    PieceTrailer trailer;
    int32_t result = Check(folder, c.bytes, &trailer);
    // The reader itself returns only 0 or 8106; 8202 has to come from the file's own seek or read.
    EXPECT_TRUE(result == 8106 || result == 8202) << c.what << ": " << result;
    EXPECT_TRUE(trailer.password.empty()) << c.what;
  }
}

TEST(PieceTrailerTest, PasswordFieldAtItsLimitIsRead) {
  TempFolder folder;
  // Without data the set block starts at offset 0, so its password length is at 96. Ten entries
  // leave enough bytes behind the password for the full read.
  std::vector<uint8_t> bytes = MakePiece(folder, 0, 10);
  // Claim a 1024-byte field (it runs on over the entries that follow): the
  // text still ends at its own NUL.
  PutLe(&bytes, 96, 2, 1024);
  PieceTrailer trailer;
  ASSERT_EQ(Check(folder, bytes, &trailer), 0);
  EXPECT_EQ(trailer.password, u"p\u00e4ss");
}

TEST(PieceTrailerTest, RandomDamageNeverReadsOutsideThePiece) {
  TempFolder folder;
  const std::vector<uint8_t> good = MakePiece(folder, 100, 3);
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bad = good;
    // Damage the trailer's fields, where the offsets and lengths live.
    for (int i = 0; i < 4; ++i) bad[100 + rng() % (bad.size() - 100)] = static_cast<uint8_t>(rng());
    PieceTrailer trailer;
    int32_t result = Check(folder, bad, &trailer);
    // 0 is allowed because a changed byte may lie in a part the reader does not check, or get its
    // old value again.
    EXPECT_TRUE(result == 0 || result == 8106 || result == 8202) << result;
    // 1024 bytes hold at most 512 UTF-16 units.
    EXPECT_LE(trailer.password.size(), kPasswordFieldBytes / 2);
  }
}

}  // namespace

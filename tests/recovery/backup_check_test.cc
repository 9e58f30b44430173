// Checking real backups: sound sets of every kind pass with and without
// reading their data; each kind of damage is found and named by piece,
// offset and item.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "tests/recovery/recovery_fixture.h"

namespace fs = std::filesystem;

namespace {

// Makes real backups through RestoreFixture and runs RunCheck on their catalog, first on sound
// sets and then on sets damaged on purpose. The second argument of RunCheck chooses whether the
// stored data is read too, or just the catalog rows and piece trailers are compared. The damage
// tests take a row's offset and comp_size to pick a byte to flip, remove a piece, or edit the
// catalog through Execute. They then match the reported problems by item, piece, offset or text.
class CheckSoundSets : public RestoreFixture, public ::testing::WithParamInterface<SetKind> {};

TEST_P(CheckSoundSets, PassWithAndWithoutReadingData) {
  const SetKind& kind = GetParam();
  BuildTree();
  // Links and a FIFO hold no content; their streams are sound too.
  AddLinksTree(source.path());
  ASSERT_EQ(Backup(31, kind.compress, kind.password, kind.split), 0);
  // A tree that fitted in one piece would leave the split variants testing nothing new.
  if (kind.split) {
    ASSERT_GE(PiecesIn(destination.path()).size(), 2u);
  }

  const CheckSummary quick = RunCheck(DestinationCatalog(), false);
  EXPECT_TRUE(quick.problems.empty()) << Describe(quick);
  EXPECT_EQ(quick.sets, 1);
  EXPECT_EQ(quick.pieces, static_cast<int>(PiecesIn(destination.path()).size()));

  const CheckSummary full = RunCheck(DestinationCatalog(), true);
  EXPECT_TRUE(full.problems.empty()) << Describe(full);
  // Guards against a check that passes because it looked at next to nothing.
  EXPECT_GT(full.items, 20u);
  uint64_t stored = 0;
  // A row's comp_size covers its own portion, so the sum spans all pieces: rows of 100 and 50
  // stored bytes need 150 bytes read.
  for (const BKCatalogEntry& row : Selection()) stored += static_cast<uint64_t>(row.comp_size);
  EXPECT_EQ(full.stored_bytes_read, stored) << "every stored byte is read";
}

// The last argument turns the name field into the test's suffix, so names must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sets, CheckSoundSets,
    ::testing::Values(SetKind{"Plain", false, u"", false},
                      SetKind{"CompressedEncrypted", true, u"s3cret pass", false},
                      SetKind{"CompressedSplit", true, u"", true},
                      SetKind{"EncryptedSplit", false, u"s3cret pass", true}),
    [](const ::testing::TestParamInfo<SetKind>& info) { return info.param.name; });

// The row of the item whose path ends in `tail`, its last portion.
const BKCatalogEntry* RowEndingIn(const std::list<BKCatalogEntry>& rows, const std::u16string& tail) {
  for (const BKCatalogEntry& row : rows) {
    // The size test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than the tail. With a 20-character path and the 9 characters of "\deep.txt", the
    // comparison starts at position 11. The leading backslash in the tail keeps a name that merely
    // ends in the same letters from matching.
    if (row.path.size() >= tail.size() && row.path.compare(row.path.size() - tail.size(), tail.size(), tail) == 0 &&
        row.last_fragment != 0) {
      // Points into the caller's list, which must outlive the result.
      return &row;
    }
  }
  return nullptr;
}

// Runs all the statements in `sql`, separated by semicolons. A failed open returns from this
// helper alone, so the calling test carries on with the catalog unedited.
void Execute(const std::string& catalog, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(catalog.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST_F(RestoreFixture, DamageInsideAPortionIsFoundOnlyByReadingData) {
  BuildTree();
  ASSERT_EQ(Backup(32, true, u"", false), 0);
  std::list<BKCatalogEntry> rows = Selection();
  const BKCatalogEntry* row = RowEndingIn(rows, u"\\deep.txt");
  ASSERT_NE(row, nullptr);
  const std::string piece = PiecesIn(destination.path()).at(0);
  // The middle of the portion: offset 1000 with comp_size 200 gives byte 1100. The set is not
  // split, so piece 0 holds it.
  FlipByte(piece, static_cast<uint64_t>(row->offset + row->comp_size / 2));

  EXPECT_TRUE(RunCheck(DestinationCatalog(), false).problems.empty())
      << "the trailers and rows still agree";
  const CheckSummary full = RunCheck(DestinationCatalog(), true);
  // Exactly one problem: the damage must not spill over to neighbouring items.
  ASSERT_EQ(full.problems.size(), 1u) << Describe(full);
  const CheckProblem& problem = full.problems[0];
  EXPECT_EQ(problem.item, row->path);
  EXPECT_EQ(problem.piece, row->belong);
  EXPECT_GE(problem.offset, row->offset);
  EXPECT_LE(problem.offset, row->offset + row->comp_size);
}

TEST_F(RestoreFixture, ACorruptedPlainPortionFailsItsCrc) {
  BuildTree();
  ASSERT_EQ(Backup(33, false, u"", false), 0);
  std::list<BKCatalogEntry> rows = Selection();
  const BKCatalogEntry* row = RowEndingIn(rows, u"\\sibling.txt");
  ASSERT_NE(row, nullptr);
  // The last byte of a plain stream is content: the stream still parses.
  FlipByte(PiecesIn(destination.path()).at(0), static_cast<uint64_t>(row->offset + row->comp_size - 1));
  const CheckSummary full = RunCheck(DestinationCatalog(), true);
  ASSERT_EQ(full.problems.size(), 1u) << Describe(full);
  EXPECT_NE(full.problems[0].what.find("CRC mismatch"), std::string::npos) << Describe(full);
  EXPECT_EQ(full.problems[0].item, row->path);
}

TEST_F(RestoreFixture, MissingAndDamagedPiecesAreNamed) {
  BuildTree();
  ASSERT_EQ(Backup(34, false, u"", true), 0);
  const std::vector<std::string> pieces = PiecesIn(destination.path());
  // Three pieces leave one intact between the removed first and the damaged last.
  ASSERT_GE(pieces.size(), 3u);
  fs::remove(pieces[0]);
  // The last piece's "ESET" tag.
  FlipByte(pieces.back(), fs::file_size(pieces.back()) - 142);
  const CheckSummary quick = RunCheck(DestinationCatalog(), false);
  const std::string text = Describe(quick);
  EXPECT_NE(text.find("missing"), std::string::npos) << text;
  EXPECT_NE(text.find(Utf8(WindowsForm(pieces[0]))), std::string::npos) << text;
  EXPECT_NE(text.find("trailer is damaged"), std::string::npos) << text;
  EXPECT_NE(text.find(Utf8(WindowsForm(pieces.back()))), std::string::npos) << text;
}

TEST_F(RestoreFixture, RowsAndEntriesThatDisagreeAreFound) {
  BuildTree();
  ASSERT_EQ(Backup(35, false, u"", false), 0);
  // One row grows past the data area (so it matches no entry, and its entry
  // no row), one row goes away.
  Execute(DestinationCatalog(),
          "UPDATE node SET comp_size = comp_size + 100000000 WHERE name = 'top.txt';"
          "DELETE FROM node WHERE name = 'sibling.txt';");
  const CheckSummary quick = RunCheck(DestinationCatalog(), false);
  const std::string text = Describe(quick);
  EXPECT_NE(text.find("top.txt: the portion"), std::string::npos) << text;
  EXPECT_NE(text.find("reaches past the piece's data area"), std::string::npos) << text;
  EXPECT_NE(text.find("top.txt: the catalog row"), std::string::npos) << text;
  EXPECT_NE(text.find("top.txt: the trailer's entry"), std::string::npos) << text;
  EXPECT_NE(text.find("sibling.txt: the trailer's entry"), std::string::npos) << text;
  // Three problems come from top.txt (its range, its row without an entry, its entry without a
  // row) and one from sibling.txt (its entry without a row).
  EXPECT_EQ(quick.problems.size(), 4u) << text;
}

}  // namespace

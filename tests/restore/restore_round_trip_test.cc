// Round trips: a tree backed up through StartFileBackup and brought back
// through StartFileRestore, below a root and to its own place, for every
// combination of compression, encryption and splitting.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/restore/restore_fixture.h"

namespace fs = std::filesystem;

namespace {

class RoundTrip : public RestoreFixture, public ::testing::WithParamInterface<SetKind> {};

TEST_P(RoundTrip, BelowARootAndToItsOwnPlace) {
  const SetKind& kind = GetParam();
  BuildTree();
  AddEncryptedFile("secret/sealed.bin", Noise(kind.split ? 4 * 1024 * 1024 : 70000, 3));
  const Manifest original = TakeManifest(source.path());
  ASSERT_EQ(Backup(11, kind.compress, kind.password, kind.split), 0);
  const size_t pieces = PiecesIn(destination.path()).size();
  if (kind.split) {
    ASSERT_GE(pieces, 3u);
  } else {
    ASSERT_EQ(pieces, 1u);
  }
  std::list<BKCatalogEntry> rows = Selection();
  if (kind.split) {
    // Both large files are cut: each has a row that is not its last portion.
    int cut = 0;
    for (const BKCatalogEntry& row : rows) {
      if (row.type == kEntryTypeFile && row.last_fragment == 0) ++cut;
    }
    EXPECT_GE(cut, 2);
  }

  RestoreHost below;
  ASSERT_EQ(Restore(restored.path(), 0, rows, below), 0);
  ExpectSameTree(original, TakeManifest(SourceBelow(restored.path())));
  EXPECT_EQ(below.Count(1, 0), 1) << "one success end report";
  EXPECT_EQ(below.Count(1, 2), 0) << "nothing skipped";

  // To its own place, after the tree is gone.
  fs::remove_all(source.path());
  RestoreHost own;
  std::list<BKCatalogEntry> again = Selection();
  ASSERT_EQ(Restore("", 0, again, own), 0);
  ExpectSameTree(original, TakeManifest(source.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, RoundTrip,
    ::testing::Values(SetKind{"Plain", false, u"", false},
                      SetKind{"Compressed", true, u"", false},
                      SetKind{"Encrypted", false, u"s3cret pass", false},
                      SetKind{"CompressedEncrypted", true, u"s3cret pass", false},
                      SetKind{"PlainSplit", false, u"", true},
                      SetKind{"CompressedSplit", true, u"", true},
                      SetKind{"EncryptedSplit", false, u"s3cret pass", true},
                      SetKind{"CompressedEncryptedSplit", true, u"s3cret pass", true}),
    [](const ::testing::TestParamInfo<SetKind>& info) { return info.param.name; });

}  // namespace

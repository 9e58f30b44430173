// Rebuilding a lost catalog from the pieces: a chain of a full and two
// incremental sets (the last one split) gives the same rows as the catalog
// the backups wrote, passes the check and restores every file.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <tuple>

#include "catalog/catalog_store.h"
#include "platform/fault_injection.h"
#include "recovery/catalog_rebuild.h"
#include "tests/recovery/recovery_fixture.h"

namespace fs = std::filesystem;

namespace {

// Times divided by this lose their fraction: 25000000 and 20000000 ticks both become second 2, so
// a catalog that kept the fraction can equal one that did not.
constexpr int64_t kTicksPerSecond = 10000000;

// A row as both catalogs must hold it: every column but the ids, times to
// the second (what a trailer keeps).
using RowImage = std::tuple<std::u16string, std::u16string, std::u16string, uint32_t, int32_t,
                            int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                            int32_t, int32_t, int32_t, int32_t>;

// Images keep the order in which GetAllCatalog lists the rows, and the tests compare whole
// vectors, so a rebuild must match in order as well as in content.
std::vector<RowImage> RowImages(const std::string& catalog) {
  std::list<BKCatalogEntry> rows;
  EXPECT_EQ(GetAllCatalog(WindowsForm(catalog).c_str(), rows), 0);
  std::vector<RowImage> images;
  for (const BKCatalogEntry& r : rows) {
    // The three item times are cut to seconds; backup_time is compared as it stands. The piece
    // path in belong counts too, so the pieces must still lie where they were written.
    images.emplace_back(r.path, r.belong, r.host_name, r.attribute, r.type, r.size, r.offset,
                        r.comp_size, r.last_fragment, r.backup_time, r.modify_time / kTicksPerSecond,
                        r.create_time / kTicksPerSecond, r.access_time / kTicksPerSecond, r.seq,
                        r.state, r.backup_type, r.source_type);
  }
  return images;
}

using PieceImage = std::tuple<std::u16string, int64_t, int32_t, int32_t, int32_t, std::u16string>;

std::vector<PieceImage> PieceImages(const std::string& catalog) {
  std::list<BKBackupFileEntry> pieces;
  EXPECT_EQ(GetBackupSet(WindowsForm(catalog).c_str(), pieces), 0);
  std::vector<PieceImage> images;
  for (const BKBackupFileEntry& p : pieces) {
    images.emplace_back(p.path, p.backup_time, p.seq, p.state, p.type, p.password);
  }
  return images;
}

class RebuildChain : public RestoreFixture {
 protected:
  // Full, incremental, incremental split; each set sees a changed tree.
  void BackUpChain(bool compress, const std::u16string& password) {
    BuildTree();
    // The job file is written once, so the later runs continue its chain.
    ASSERT_EQ(Backup(41, compress, password, false), 0);
    // More than a full second passes between runs, so set times differ even where they are held in
    // whole seconds; the test later counts three distinct ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    WriteFile(source / "second/new.txt", "added for the second set");
    WriteFile(source / "top.txt", "changed for the second set\n");
    // Whole seconds: a trailer keeps item times to the second.
    SetModifyTime(source / "top.txt", 1700000000);
    SetModifyTime(source / "second/new.txt", 1700003600);
    // Creating new.txt changed the folder's own modify time, so the folder's turn comes after its
    // files.
    SetModifyTime(source / "second", 1700007200);
    RecordingCallback second;
    ASSERT_EQ(RunBackupJob(41, second), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    WriteFile(source / "third/big.bin", Noise(6 * 1024 * 1024, 11));
    SetModifyTime(source / "third/big.bin", 1700010800);
    SetModifyTime(source / "third", 1700014400);
    // The destination claims 10485760 + 3670016 = 14155776 free bytes for this run; the test
    // asserts the resulting split through the piece numbers.
    fault_injection::SetFreeSpace(WindowsForm(destination.path()), 10485760 + 3584 * 1024,
                                  1ull << 34);
    RecordingCallback third;
    ASSERT_EQ(RunBackupJob(41, third), 0);
    fault_injection::Clear();
  }
};

TEST_F(RebuildChain, GivesTheRowsTheBackupsWroteAndRestoresFromThem) {
  BackUpChain(true, u"chain pass");
  // Taken after the third run, so it shows the tree that the newest versions together must give.
  const Manifest original = TakeManifest(source.path());
  const std::vector<RowImage> rows = RowImages(DestinationCatalog());
  const std::vector<PieceImage> pieces = PieceImages(DestinationCatalog());
  std::set<int64_t> times;
  int split_pieces = 0;
  for (const PieceImage& p : pieces) {
    times.insert(std::get<1>(p));
    // Pieces of one set share a time and differ in seq: (t1,1), (t2,1), (t3,1), (t3,2) give three
    // times and one split piece.
    if (std::get<2>(p) > 1) ++split_pieces;
  }
  ASSERT_EQ(times.size(), 3u) << "three sets";
  ASSERT_GE(split_pieces, 1) << "the last set is split";

  // Both images are in memory by now, and RebuildCatalog refuses a target that exists, so the old
  // catalog has to go first.
  fs::remove(DestinationCatalog());
  RebuildReport report;
  std::string error;
  ASSERT_EQ(RebuildCatalog(destination.path(), WindowsForm(DestinationCatalog()), &report, &error), 0)
      << error;
  ASSERT_EQ(report.sets.size(), 3u);
  for (const RebuiltSet& set : report.sets) EXPECT_TRUE(set.complete);
  // gtest evaluates the streamed part only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(report.notes.empty()) << report.notes.front().what;

  EXPECT_EQ(RowImages(DestinationCatalog()), rows);
  EXPECT_EQ(PieceImages(DestinationCatalog()), pieces);

  const CheckSummary check = RunCheck(DestinationCatalog(), true);
  EXPECT_TRUE(check.problems.empty()) << Describe(check);

  // The newest version of every item, as the host's restore picks them.
  std::list<BKCatalogEntry> all = Selection();
  std::map<std::u16string, int64_t> newest;
  for (const BKCatalogEntry& row : all) newest[row.path] = std::max(newest[row.path], row.backup_time);
  std::list<BKCatalogEntry> chosen;
  // A second pass is needed because a path's newest time is known only after all rows were seen.
  // Rows that share it are all kept, as a file cut across pieces has several.
  for (const BKCatalogEntry& row : all) {
    if (row.backup_time == newest[row.path]) chosen.push_back(row);
  }
  RestoreHost host_calls;
  ASSERT_EQ(Restore(restored.path(), 0, chosen, host_calls), 0);
  ExpectSameTree(original, TakeManifest(SourceBelow(restored.path())));
}

TEST_F(RestoreFixture, AnUnfinishedSetIsRecoveredFromItsIntermediateTrailers) {
  BuildTree();
  ASSERT_EQ(Backup(42, false, u"", true), 0);
  std::vector<std::string> pieces = PiecesIn(destination.path());
  ASSERT_GE(pieces.size(), 3u);
  // The last piece of a backup that stopped has no trailer: cut it off.
  const std::string last = destination / "File and Folder Backup_1.KBF";
  ASSERT_TRUE(fs::exists(last));
  fs::resize_file(last, 1000);
  // Written beside the backup's own catalog, not over it, since Selection below still reads that
  // one for the comparison.
  const std::string rebuilt = destination / "rebuilt.CAL";
  RebuildReport report;
  std::string error;
  ASSERT_EQ(RebuildCatalog(destination.path(), WindowsForm(rebuilt), &report, &error), 0) << error;
  ASSERT_EQ(report.sets.size(), 1u);
  EXPECT_FALSE(report.sets[0].complete);
  std::string notes;
  // Each note becomes "piece: what", so a search can tie a phrase to one piece, as the search for
  // the last piece does.
  for (const RebuildNote& note : report.notes) notes += note.piece + ": " + note.what + "\n";
  EXPECT_NE(notes.find("no final trailer"), std::string::npos) << notes;
  EXPECT_NE(notes.find(last + ": the last piece of an unfinished backup"), std::string::npos) << notes;

  // Every recovered row is also in the catalog the backup wrote, and each
  // recovered file restores.
  std::list<BKCatalogEntry> recovered;
  ASSERT_EQ(GetAllCatalog(WindowsForm(rebuilt).c_str(), recovered), 0);
  ASSERT_FALSE(recovered.empty());
  std::set<std::tuple<std::u16string, int64_t, int64_t>> original;
  // The path alone would not tell the portions of a cut file apart; offset and stored length do.
  for (const BKCatalogEntry& row : Selection()) original.emplace(row.path, row.offset, row.comp_size);
  for (const BKCatalogEntry& row : recovered) {
    EXPECT_EQ(original.count({row.path, row.offset, row.comp_size}), 1u) << Utf8(row.path);
    EXPECT_NE(row.belong, WindowsForm(last)) << "nothing from the piece without a trailer";
  }
  RestoreHost host_calls;
  ASSERT_EQ(Restore(restored.path(), 0, recovered, host_calls), 0);
  for (const BKCatalogEntry& row : recovered) {
    // Only the row with a file's last portion leads to a comparison, so a file is compared once
    // and one whose end was lost is passed over.
    if (row.type != kEntryTypeFile || row.last_fragment == 0) continue;
    // Drops the drive: C:\tmp\a\x.txt becomes \tmp\a\x.txt and then /tmp/a/x.txt, which names the
    // live source file and, below the restore root, its restored copy.
    const std::string linux_path = Utf8(row.path).substr(2);
    std::string unix_path;
    for (char c : linux_path) unix_path.push_back(c == '\\' ? '/' : c);
    EXPECT_EQ(ReadFile(restored.path() + unix_path), ReadFile(unix_path)) << unix_path;
  }
}

TEST_F(RestoreFixture, ARebuildNeverReplacesAFileAndNeedsPieces) {
  kestrun_test::TempFolder empty{"kestrun-empty"};
  RebuildReport report;
  std::string error;
  EXPECT_EQ(RebuildCatalog(empty.path(), WindowsForm(empty / "x.CAL"), &report, &error), -1);
  EXPECT_NE(error.find("no piece"), std::string::npos) << error;
  WriteFile(empty / "taken.CAL", "mine");
  // The folder still holds no piece, yet the error is about the existing target, so that refusal
  // takes precedence over the missing pieces.
  EXPECT_EQ(RebuildCatalog(empty.path(), WindowsForm(empty / "taken.CAL"), &report, &error), -1);
  EXPECT_NE(error.find("exists"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(empty / "taken.CAL"), "mine");
}

}  // namespace

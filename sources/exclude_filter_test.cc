// Exclusion patterns, and the walk and pre-scan leaving out what they match
// in a real tree.
#include "sources/exclude_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <set>
#include <string>

#include "platform/times.h"
#include "sources/backup_walk.h"
#include "sources/data_pump.h"
#include "targets/catalog_lifecycle.h"
#include "sources/pre_scan.h"
#include "sources/source_test_fixture.h"
#include "tests/support/tmpfs_mount.h"

namespace {

// Calls the matcher directly, with no files involved. Patterns use '/' and paths use '\', as in
// the real calls.
TEST(ExcludePatternTest, MatchesComponentsWithStarsClassesAndAnchors) {
  struct Case {
    const char16_t* pattern;
    const char16_t* relative;
    bool matches;
  };
  const Case cases[] = {
      {u"*.tmp", u"a.tmp", true},
      {u"*.tmp", u"deep\\er\\a.tmp", true},      // unanchored: at any depth
      {u"*.tmp", u"a.tmp.keep", false},
      {u"*.tmp", u"x.tmp\\inner", false},        // the folder itself matches, not what is below it
      {u"*", u"anything", true},
      {u"a*b", u"a\\b", false},                  // '*' stays inside a component
      {u"?.c", u"x.c", true},
      {u"?.c", u"xy.c", false},
      {u"[ab].c", u"b.c", true},
      {u"[!ab].c", u"b.c", false},
      {u"[a-c]x", u"cx", true},
      {u"[unclosed", u"[unclosed", true},         // an unclosed '[' is literal
      {u"/build", u"build", true},
      {u"/build", u"src\\build", false},          // anchored at the selected path
      {u"build", u"src\\build", true},
      {u"/src/*.o", u"src\\x.o", true},
      {u"/src/*.o", u"src\\sub\\x.o", false},
      {u"/src/**/*.o", u"src\\sub\\deep\\x.o", true},
      {u"/src/**/*.o", u"src\\x.o", true},        // '**' matches no component too
      {u"node_modules/", u"web\\node_modules", true},
      {u"a/b", u"x\\a\\b", true},
      {u"a/b", u"a\\b\\c", false},
      {u"Cache", u"cache", false},                // case matters
      {u"/", u"x", false},                        // a pattern without components matches nothing
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the message names
  // the failing pair.
  for (const Case& c : cases) {
    EXPECT_EQ(ExcludePatternMatches(c.pattern, c.relative), c.matches)
        << U8(c.pattern) << " against " << U8(c.relative);
  }
}

// Sets up a job whose destination lies inside the tree being backed up, so each test also checks
// that the destination is left out.
class ExcludeWalkTest : public SourceTest {
 protected:
  ExcludeWalkTest() {
    // The trailing separator is deliberate: the filter has to strip it before the destination can
    // equal the folder's path.
    engine.m_Job.m_strDestinationFolder = Src("top/backup") + u"\\";
    engine.m_Target.m_strContainerPath = engine.m_Job.m_strDestinationFolder + u"File and Folder Backup_1.KBF";
    engine.m_Job.m_nTargetKind = 1;
    engine.m_Target.m_TargetFile.m_nKind = 1;
    GetLocalTime(&engine.m_Job.m_JobStartTime);
    tree.MakeFolder("top");
    // Made before CreateForWrite below, since the container path lies in this folder.
    tree.MakeFolder("top/backup");
    set.Begin(engine.m_Target.m_strContainerPath, engine.m_Job.m_JobStartTime, true, u"", 0);
    // GoogleTest's ASSERT macros return from the function and so cannot be used in a constructor;
    // a failed setup step is reported but does not stop the test.
    EXPECT_EQ(PrepareDataPump(BackupJobOf(engine)), 0);
    EXPECT_EQ(engine.m_Target.m_TargetFile.CreateForWrite(TargetJobOf(engine)), 0);
    // The hook captures the fixture, so it must not be called once the fixture is gone.
    engine.m_Target.m_Links.add_record = [this](BKFileNode& r) { return AddToCatalog(CatalogJobOf(engine), r); };
  }
  // Undoes the setup in reverse: the target file is released first, then the data pump.
  ~ExcludeWalkTest() override {
    engine.m_Target.m_TargetFile.Release();
    ReleaseDataPump(BackupJobOf(engine));
  }

  // A set makes the comparison independent of the order of the walk, but it also hides an entry
  // that was recorded twice.
  std::set<std::u16string> Stored() const {
    std::set<std::u16string> paths;
    for (const auto& r : records) paths.insert(r->GetPath());
    return paths;
  }
};

// Each rule meets an entry it must drop and a near miss it must keep: build at the top against
// src/build, and a real cache tag against a false one. The scan and the walk run over the same
// tree and have to agree.
TEST_F(ExcludeWalkTest, PatternsCacheTagsAndTheDestinationAreLeftOut) {
  tree.WriteFile("top/keep.txt", "k");
  tree.WriteFile("top/skip.tmp", "t");
  tree.MakeFolder("top/build");
  tree.WriteFile("top/build/out.o", "o");
  tree.MakeFolder("top/src");
  tree.MakeFolder("top/src/build");  // not anchored at the top: kept
  tree.WriteFile("top/src/build/b.c", "b");
  tree.WriteFile("top/src/deep.tmp", "t");
  tree.MakeFolder("top/cache");
  // Text after the signature is allowed, as only the beginning is compared.
  tree.WriteFile("top/cache/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n# a cache\n");
  tree.WriteFile("top/cache/blob", "c");
  tree.MakeFolder("top/fake");
  // Shorter than the signature, so the folder is not taken for a cache; the folder, this file and
  // its neighbour are all expected below.
  tree.WriteFile("top/fake/CACHEDIR.TAG", "not a tag");
  tree.WriteFile("top/fake/data", "d");
  tree.WriteFile("top/backup/old.KBF", "piece");
  engine.m_Job.m_SelectedPaths = {Src("top")};
  // Two exclusions use only the pattern and the third only the tag name, which also exercises the
  // skipping of empty halves.
  engine.m_Job.m_Excludes = {{u"*.tmp", u""}, {u"/build", u""}, {u"", u"CACHEDIR.TAG"}};

  uint64_t entries = 0, bytes = 0;
  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("top"), entries, bytes, true), 0);
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top")), 0);

  const std::set<std::u16string> expected = {
      Src("top"),       Src("top/keep.txt"),          Src("top/src"),  Src("top/src/build"),
      Src("top/src/build/b.c"), Src("top/fake"), Src("top/fake/CACHEDIR.TAG"), Src("top/fake/data")};
  EXPECT_EQ(Stored(), expected);
  // Eight paths are stored, the selected folder among them, so the scan must report seven.
  EXPECT_EQ(entries, expected.size() - 1);  // the scan counts what lies below the selected folder
  EXPECT_TRUE(ReportsOf(0, 2).empty());  // nothing reported skipped
}

// With the exclusion list empty, a.tmp is stored, while top/backup and the old piece in it still
// stay out: the destination rule depends on no pattern.
TEST_F(ExcludeWalkTest, WithoutExcludesOnlyTheDestinationIsLeftOut) {
  tree.WriteFile("top/a.tmp", "t");
  tree.WriteFile("top/backup/old.KBF", "piece");
  engine.m_Job.m_SelectedPaths = {Src("top")};
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top")), 0);
  EXPECT_EQ(Stored(), (std::set<std::u16string>{Src("top"), Src("top/a.tmp")}));
}

TEST_F(ExcludeWalkTest, OneFileSystemLeavesOutAMountedFolderInTheScanAndTheWalk) {
  // Without root the test is skipped, not failed.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  tree.WriteFile("top/keep.txt", "k");
  tree.MakeFolder("top/usb");
  kestrun_test::ScopedTmpfs usb(tree.Linux("top/usb"), "size=4m");
  if (!usb.ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(usb.error());
  // Written after the mount, so the file lands on the tmpfs and not in the folder underneath.
  tree.WriteFile("top/usb/far.txt", "on another file system");
  engine.m_Job.m_SelectedPaths = {Src("top")};

  // Without the flag the mounted folder is scanned like any other.
  uint64_t entries = 0, bytes = 0;
  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("top"), entries, bytes, true), 0);
  // The three are keep.txt, usb and far.txt; the destination folder is not counted. The bytes are
  // 1 for "k" and 22 for the text of far.txt.
  EXPECT_EQ(entries, 3u);
  EXPECT_EQ(bytes, 1u + 22u);

  engine.m_Job.m_bOneFileSystem = true;
  // Cleared so that the first scan's 3 and 23 cannot leak into the second result.
  entries = bytes = 0;
  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("top"), entries, bytes, true), 0);
  // The mounted folder itself goes uncounted too, not just its content, which leaves keep.txt with
  // its single byte.
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(bytes, 1u);
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top")), 0);
  EXPECT_EQ(Stored(), (std::set<std::u16string>{Src("top"), Src("top/keep.txt")}));
  EXPECT_TRUE(ReportsOf(0, 2).empty());  // left out on purpose, not skipped

  // A selected folder that is itself a mount point is still walked.
  engine.m_Job.m_SelectedPaths = {Src("top/usb")};
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top/usb")), 0);
  // Records of the earlier walk are still there, so the set holds both walks. New are the mount
  // point and its file, stored although the job still keeps to one file system.
  EXPECT_EQ(Stored(), (std::set<std::u16string>{Src("top"), Src("top/keep.txt"), Src("top/usb"),
                                                Src("top/usb/far.txt")}));
}

}  // namespace

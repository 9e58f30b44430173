// The parts of the selection that run before anything is stored: the disk
// and folder checks of a type search, the collection itself, the pre-scan,
// skip reports and entry records.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/attributes.h"
#include "platform/win_error.h"
#include "sources/entry_record.h"
#include "sources/pre_scan.h"
#include "sources/search_collection.h"
#include "sources/selection_checks.h"
#include "sources/source_test_fixture.h"
#include "targets/space_budget.h"

namespace {

// Without a backslash rfind gives npos and the whole path comes back unchanged, so a loop that
// climbs with this function must stop by itself, as the one in IsDepthFirst does when only "C:" is
// left.
std::u16string ParentOf(const std::u16string& path) { return path.substr(0, path.rfind(u'\\')); }

// True when `files` is a depth-first order of a tree: the files of each
// folder are contiguous, and so are the files of each folder's subtree, with
// the folder's own files before those of its sub-folders.
bool IsDepthFirst(const std::vector<std::u16string>& files) {
  // own maps a folder to the first and last index of the files directly in it, subtree to those of
  // the files at any depth below it. A further file must extend a range by exactly one; a gap
  // means that a file from elsewhere came between.
  std::map<std::u16string, std::pair<size_t, size_t>> own, subtree;
  for (size_t i = 0; i < files.size(); ++i) {
    std::u16string folder = ParentOf(files[i]);
    auto [it, added] = own.try_emplace(folder, i, i);
    if (!added) {
      if (it->second.second != i - 1) return false;  // the folder's files are split
      it->second.second = i;
    }
    // A file extends the range of its folder and of the folders above it, up to but not including
    // the drive: for "C:\r\x\y\d" these are "C:\r\x\y", "C:\r\x" and "C:\r".
    for (std::u16string f = folder; f.find(u'\\') != std::u16string::npos; f = ParentOf(f)) {
      auto [s, fresh] = subtree.try_emplace(f, i, i);
      if (!fresh) {
        if (s->second.second != i - 1) return false;  // the subtree was left and re-entered
        s->second.second = i;
      }
    }
  }
  for (const auto& [folder, range] : own) {
    // If a folder's own files come first, the first of them also begins its subtree. For
    // "C:\r\x\c" followed by "C:\r\a", the subtree of r begins at 0 but its own files at 1, so the
    // order is refused. A folder without files of its own has no entry in own and nothing to
    // compare.
    if (subtree[folder].first != range.first) return false;  // sub-folder files came first
  }
  return true;
}

TEST(DepthFirstCheckTest, TellsDepthFirstFromOtherOrders) {
  EXPECT_TRUE(
      IsDepthFirst({u"C:\\r\\a", u"C:\\r\\b", u"C:\\r\\x\\c", u"C:\\r\\x\\y\\d", u"C:\\r\\z\\e"}));
  // The own files of r stand at 0 and 2, so its range is split by the file of x.
  EXPECT_FALSE(IsDepthFirst({u"C:\\r\\a", u"C:\\r\\x\\c", u"C:\\r\\b"}));
  EXPECT_FALSE(IsDepthFirst({u"C:\\r\\x\\c", u"C:\\r\\a"}));
  // No folder's own files are split here. Only the subtree check fails: x is left after index 0
  // and entered again at index 2.
  EXPECT_FALSE(IsDepthFirst({u"C:\\r\\x\\c", u"C:\\r\\z\\e", u"C:\\r\\x\\y\\d"}));
}

// --- IsFixedDiskPath and IsSkippedFolder -----------------------------------

TEST_F(SourceTest, OnlyPathsOnAFixedDiskAreFixedDiskPaths) {
  // C: is the Linux root; an unmapped letter is no drive at all.
  struct Case {
    const char16_t* path;
    bool fixed;
  };
  const Case cases[] = {
      {u"C:\\", true},
      {u"C:\\tmp", true},
      {u"c:\\tmp", true},
      {u"C:", true},
      {u"Q:\\data", false},
      {u"\\\\server\\share\\x", false},
      {u"\\tmp", false},
      {u"/tmp", false},
      {u"", false},
  };
  // The first character alone chooses the drive, which is why "C:" without a backslash passes like
  // "C:\tmp", and a path that begins with a slash fails before any drive is asked for.
  for (const Case& c : cases) EXPECT_EQ(IsFixedDiskPath(c.path), c.fixed) << U8(c.path);
  EXPECT_FALSE(IsFixedDiskPath(nullptr));
}

TEST_F(SourceTest, SkippedFoldersMatchWhateverTheCaseAndTrailingBackslash) {
  // The members are given in upper case with a closing backslash, because the lookup brings only
  // the path it is asked about into that form and takes the set as it is.
  engine.m_Job.m_SkippedFolders = {u"C:\\USR\\", u"C:\\OPT\\"};
  EXPECT_TRUE(IsSkippedFolder(BackupJobOf(engine), u"C:\\usr"));
  EXPECT_TRUE(IsSkippedFolder(BackupJobOf(engine), u"C:\\usr\\"));
  EXPECT_TRUE(IsSkippedFolder(BackupJobOf(engine), u"c:\\Opt"));
  EXPECT_FALSE(
      IsSkippedFolder(BackupJobOf(engine), u"C:\\usr\\local"));  // below is not the folder itself
  EXPECT_FALSE(IsSkippedFolder(BackupJobOf(engine), u"C:\\us"));
  EXPECT_FALSE(IsSkippedFolder(BackupJobOf(engine), u"C:\\"));
}

// --- ReportSkipped -----------------------------------------------------------

TEST_F(SourceTest, ASkippedEntryIsLoggedReportedAndCounted) {
  // One of the two paths exists and the other does not, yet both are expected to count: for an
  // entry that is no link, being there makes no difference.
  tree.WriteFile("gone.txt", "x");
  const std::u16string path = Src("gone.txt");
  engine.ReportSkipped(path, 5, 1, kJobKindBackup);
  engine.ReportSkipped(Src("missing.txt"), 32, 1, kJobKindRestore);

  ASSERT_EQ(host.reports.size(), 2u);
  EXPECT_EQ(host.reports[0].kind, 0);
  EXPECT_EQ(host.reports[0].code, 2);
  EXPECT_EQ(host.reports[0].percentage, 0u);
  EXPECT_EQ(host.reports[0].system_error, 1);
  EXPECT_EQ(host.reports[0].error, 5);
  EXPECT_EQ(host.reports[0].text1, path);
  EXPECT_EQ(host.reports[1].kind, 1);  // the job kind given
  EXPECT_EQ(engine.m_dwSkippedCount, 2u);

  std::vector<LogRow> rows = LogRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].msg, path);
  EXPECT_EQ(rows[0].error_code, 5);
  EXPECT_EQ(rows[0].is_sys, 1);
  EXPECT_EQ(rows[0].level, 2);
  EXPECT_EQ(rows[0].type, 0);
  EXPECT_EQ(rows[1].type, 0);  // log rows are backup rows whatever the report kind
}

TEST_F(SourceTest, LinksAreNeverReportedSkipped) {
  tree.MakeFolder("target");
  // One link leads to a folder and the other to nothing, so a check that followed the link and
  // judged its target would not treat both alike.
  ASSERT_EQ(symlink(tree.Linux("target").c_str(), tree.Linux("folder-link").c_str()), 0);
  ASSERT_EQ(symlink(tree.Linux("nowhere").c_str(), tree.Linux("dangling").c_str()), 0);
  engine.ReportSkipped(Src("folder-link"), 5, 1, kJobKindBackup);
  engine.ReportSkipped(Src("dangling"), 2, 1, kJobKindBackup);
  EXPECT_TRUE(host.reports.empty());
  EXPECT_TRUE(LogRows().empty());
  EXPECT_EQ(engine.m_dwSkippedCount, 0u);
}

// --- RecordEntry -------------------------------------------------------------

TEST_F(SourceTest, AFileRecordStartsAtTheCurrentEndOfTheCurrentPiece) {
  // Values other than zero, so that the checks of piece number and offset below cannot pass on a
  // record that was merely left at its defaults.
  set.piece_number = 3;
  set.data_end = 4096;
  WIN32_FIND_DATAW entry{};
  entry.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN;
  // FILETIME holds the low half first, so {1, 2} has 2 in its high half, which is the half
  // compared below.
  entry.ftCreationTime = {1, 2};
  entry.ftLastAccessTime = {3, 4};
  entry.ftLastWriteTime = {5, 6};
  // High 1 and low 7 make 4294967296 + 7 bytes, more than 32 bits can hold, so a record that
  // dropped the high half would show a size of 7.
  entry.nFileSizeHigh = 1;
  entry.nFileSizeLow = 7;
  CopyToField(entry.cFileName, MAX_PATH, u".notes.txt");
  const uint64_t space_before = engine.m_Target.m_dwlSpaceLeft;

  ASSERT_EQ(RecordEntry(BackupJobOf(engine), entry, u"C:\\data\\.notes.txt", kEntryTypeFile), 0);
  ASSERT_EQ(records.GetCount(), 1u);
  const BKFileNode& r = *records.GetTail();
  EXPECT_EQ(engine.m_Target.m_Links.current_record, records.GetTail());
  EXPECT_EQ(r.GetName(), u".notes.txt");
  EXPECT_EQ(r.GetPath(), u"C:\\data\\.notes.txt");
  EXPECT_EQ(r.GetType(), 100u);
  EXPECT_EQ(r.GetAttributes(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(r.GetCreationTime().dwHighDateTime, 2u);
  EXPECT_EQ(r.GetLastAccessTime().dwHighDateTime, 4u);
  EXPECT_EQ(r.GetLastWriteTime().dwHighDateTime, 6u);
  EXPECT_EQ(r.GetSize(), (uint64_t{1} << 32) + 7);
  EXPECT_EQ(r.GetPieceNumber(), 3);
  EXPECT_EQ(r.GetOffset(), 4096u);
  EXPECT_EQ(r.GetFlags(), 1u);
  EXPECT_EQ(r.GetStoredLength(), 0u);
  EXPECT_EQ(set.nonempty_files, 1u);
  // The fixed part plus two bytes for each of the ten UTF-16 units of ".notes.txt". The same
  // amount has to leave the space still free, or later files would be given room that the index
  // needs.
  const uint32_t reserve = kIndexEntryFixedBytes + 2 * 10;
  EXPECT_EQ(engine.m_Target.m_dwIndexReserve, reserve);
  EXPECT_EQ(engine.m_Target.m_dwlSpaceLeft, space_before - reserve);
}

TEST_F(SourceTest, AFolderRecordIsNamedByItsPathAndEmptyEntriesAreNotCounted) {
  // A search lists the folder itself as ".", which says nothing about where it is, so the record
  // has to take its name from the path passed along.
  WIN32_FIND_DATAW dot{};
  dot.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  CopyToField(dot.cFileName, MAX_PATH, u".");
  ASSERT_EQ(RecordEntry(BackupJobOf(engine), dot, u"C:\\data\\sub", kEntryTypeFolder), 0);
  EXPECT_EQ(records.GetTail()->GetName(), u"C:\\data\\sub");
  EXPECT_EQ(records.GetTail()->GetType(), 101u);
  // The trailer writes the folder under its path, so that is what is reserved.
  EXPECT_EQ(engine.m_Target.m_dwIndexReserve, kIndexEntryFixedBytes + 2 * 11);

  // This structure has no name field, so for a file the name has to be cut from the last part of
  // the path.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  data.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  data.ftLastWriteTime = {9, 9};
  ASSERT_EQ(RecordEntryFromAttributes(BackupJobOf(engine), data, u"C:\\data\\sub\\empty.log",
                                      kEntryTypeFile),
            0);
  EXPECT_EQ(records.GetTail()->GetName(), u"empty.log");
  EXPECT_EQ(records.GetTail()->GetPath(), u"C:\\data\\sub\\empty.log");
  EXPECT_EQ(records.GetTail()->GetLastWriteTime().dwLowDateTime, 9u);

  data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  // A path longer than a find-data name field keeps its whole length.
  const std::u16string deep = u"C:\\" + std::u16string(300, u'd');
  ASSERT_EQ(RecordEntryFromAttributes(BackupJobOf(engine), data, deep, kEntryTypeFolder), 0);
  EXPECT_EQ(records.GetTail()->GetName(), deep);
  EXPECT_EQ(records.GetCount(), 3u);
  // All three entries have size 0, two folders and one empty file, so none of them may raise the
  // count of non-empty files.
  EXPECT_EQ(set.nonempty_files, 0u);
  EXPECT_EQ(engine.m_Target.m_Links.current_record, records.GetTail());
}

// --- CollectSearchFiles -----------------------------------------------------

class CollectionTest : public SourceTest {
 protected:
  // A tree of documents and other files, three levels deep.
  void MakeTree() {
    // Below docs this makes ten files and four folders. Tests further down rely on these numbers
    // and on their total of 14, so an entry added here changes what they must expect.
    tree.MakeFolder("docs");
    tree.WriteFile("docs/a.doc", "a");
    tree.WriteFile("docs/b.DOC", "b");
    tree.WriteFile("docs/c.txt", "c");
    tree.WriteFile("docs/README", "r");
    tree.MakeFolder("docs/x.doc");  // a folder named like a document
    tree.WriteFile("docs/x.doc/inner.doc", "i");
    tree.WriteFile("docs/x.doc/plain", "p");
    tree.MakeFolder("docs/x.doc/deeper");
    tree.WriteFile("docs/x.doc/deeper/d.doc", "d");
    tree.MakeFolder("docs/y");
    tree.WriteFile("docs/y/e.doc", "e");
    tree.WriteFile("docs/y/f.pdf", "f");
    tree.MakeFolder("docs/z");
    tree.WriteFile("docs/z/g.doc", "g");
  }
  // A set, because the order in which a folder lists its entries is not fixed. Duplicates vanish
  // in it, so a test that cares about them has to look at the list's size as well.
  std::set<std::u16string> Collected() const {
    const auto& list = engine.m_Job.m_CollectedFiles;
    return {list.begin(), list.end()};
  }
};

TEST_F(CollectionTest, CollectsFilesOfTheChosenTypesDepthFirst) {
  MakeTree();
  // "*." adds README and plain, which have no dot in their names, to the .doc files; c.txt and
  // f.pdf match neither pattern.
  engine.m_Job.m_IncludeExtensions = {u"*.doc", u"*."};
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("docs")), 0);

  const std::set<std::u16string> expected = {
      Src("docs/a.doc"),          Src("docs/b.DOC"),         Src("docs/README"),
      Src("docs/x.doc/inner.doc"), Src("docs/x.doc/plain"),   Src("docs/x.doc/deeper/d.doc"),
      Src("docs/y/e.doc"),        Src("docs/z/g.doc")};
  EXPECT_EQ(Collected(), expected);
  const auto& list = engine.m_Job.m_CollectedFiles;
  EXPECT_EQ(list.size(), expected.size());  // each once, the folder x.doc not among them
  // The list itself is checked, as the set has lost the order. Which of the sub-folders comes
  // first is left open.
  EXPECT_TRUE(IsDepthFirst({list.begin(), list.end()}));
  // One collection report for every folder entered.
  EXPECT_EQ(ReportsOf(0, 11).size(), 5u);
  EXPECT_TRUE(LogRows().empty());
}

TEST_F(CollectionTest, AnEmptyListCollectsEverythingAndATrailingBackslashChangesNothing) {
  MakeTree();
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("docs") + u"\\"), 0);
  // No patterns are set, and an empty list excludes nothing, so c.txt and f.pdf arrive too and all
  // ten files of the tree are collected.
  EXPECT_EQ(engine.m_Job.m_CollectedFiles.size(), 10u);
  EXPECT_EQ(Collected().count(Src("docs/c.txt")), 1u);  // no doubled backslash in the paths
}

TEST_F(CollectionTest, SkippedFoldersAndFolderLinksAreNotSearched) {
  MakeTree();
  // If this link were followed, e.doc would turn up a second time as "docs\link\e.doc"; the
  // expected files have it once, under y.
  ASSERT_EQ(symlink(tree.Linux("docs/y").c_str(), tree.Linux("docs/link").c_str()), 0);
  ASSERT_EQ(symlink(tree.Linux("docs/a.doc").c_str(), tree.Linux("docs/alias.doc").c_str()), 0);
  std::u16string skipped = Src("docs/x.doc") + u"\\";
  for (char16_t& c : skipped) c = AsciiUpper(c);
  // Only x.doc is in the set. The folder deeper is not, but the walk never gets to it, so d.doc is
  // missing from the expected files as well as inner.doc.
  engine.m_Job.m_SkippedFolders = {skipped};
  engine.m_Job.m_IncludeExtensions = {u"*.doc"};
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("docs")), 0);
  // A file link is collected like any file.
  const std::set<std::u16string> expected = {Src("docs/a.doc"), Src("docs/b.DOC"),
                                             Src("docs/alias.doc"), Src("docs/y/e.doc"),
                                             Src("docs/z/g.doc")};
  EXPECT_EQ(Collected(), expected);
  EXPECT_EQ(engine.m_Job.m_CollectedFiles.size(), expected.size());

  // A link selected as the search's folder, or a skipped folder, collects nothing.
  engine.m_Job.m_CollectedFiles.clear();
  EXPECT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("docs/link")), 0);
  EXPECT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("docs/x.doc")), 0);
  EXPECT_TRUE(engine.m_Job.m_CollectedFiles.empty());
}

TEST_F(CollectionTest, AFolderThatCannotBeSearchedIsPassedOverSilently) {
  MakeTree();
  // The fault is tied to the path of y, so the other folders can still be listed, and one failed
  // search must not end the walk for z or deeper.
  fault_injection::FailCall("FindFirstFileW", Src("docs/y"), ERROR_ACCESS_DENIED);
  engine.m_Job.m_IncludeExtensions = {u"*.doc"};
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("docs")), 0);
  EXPECT_EQ(Collected().count(Src("docs/y/e.doc")), 0u);
  EXPECT_EQ(Collected().count(Src("docs/z/g.doc")), 1u);
  EXPECT_EQ(Collected().count(Src("docs/x.doc/deeper/d.doc")), 1u);
  // A search that does not open makes CollectSearchFiles return 0 for that folder without a word;
  // it logs "Open file error." only when the attributes of a path cannot be read.
  EXPECT_TRUE(LogRows().empty());
  EXPECT_EQ(engine.m_dwSkippedCount, 0u);
}

TEST_F(CollectionTest, HoldsOneSearchOpenAtATime) {
  const std::vector<std::string> files = MakeChain(tree, 48);
  {
    FewFileDescriptors few(6);
    // If a folder's search stayed open during the descent, the number held would grow with the
    // depth. CollectSearchFiles ends its search with an inner block and only then calls itself for
    // the sub-folders it has remembered.
    ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("chain")), 0);
  }
  std::list<std::u16string> expected;
  for (const std::string& file : files) expected.push_back(Src(file));
  EXPECT_EQ(engine.m_Job.m_CollectedFiles, expected);  // outermost first: depth-first
}

TEST_F(CollectionTest, ASelectedFileIsCollectedByTheExtensionOfItsName) {
  MakeTree();
  engine.m_Job.m_IncludeExtensions = {u"*."};
  // The '.' of the folder x.doc is not the file's extension.
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("docs/x.doc/plain")), 0);
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("docs/a.doc")), 0);
  // Without the cut to the name part, the last dot of the first path would give ".doc\plain" as
  // its extension and "*." would not match. The second file has an extension, so it is left out,
  // which still counts as success.
  EXPECT_EQ(engine.m_Job.m_CollectedFiles, std::list<std::u16string>{Src("docs/x.doc/plain")});
}

TEST_F(CollectionTest, AnUnreadablePathIsLoggedAndOtherDrivesAreNotSearched) {
  // This path passes the disk check and is reported before its attributes are read, which then
  // fails and writes the log row. The path on Q: is turned away by the first check, ahead of both
  // report and log.
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("no-such-folder")), 0);
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), u"Q:\\anything"), 0);
  std::vector<LogRow> rows = LogRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].msg, u"Open file error.");
  EXPECT_EQ(rows[0].error_code, static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(rows[0].is_sys, 1);
  EXPECT_EQ(rows[0].level, 2);
  EXPECT_EQ(ReportsOf(0, 11).size(), 1u);  // the other drive was not even reported
}

TEST_F(CollectionTest, ACancelEndsTheCollectionWith97) {
  MakeTree();
  host.answers = {0, 0, 5};  // the third folder's report is cancelled
  // The host's 5 is not passed on: any non-zero answer becomes 97 here, whereas PreScanSelection
  // returns the host's own number.
  EXPECT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("docs")), 97);
  EXPECT_EQ(ReportsOf(0, 11).size(), 3u);
  std::vector<LogRow> rows = LogRows();
  // One row only, because the callers up the recursion hand the 97 on without logging it again.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].msg, u"User Canceled.");
  EXPECT_EQ(rows[0].error_code, 97);
  EXPECT_EQ(rows[0].level, 3);
  EXPECT_EQ(rows[0].is_sys, 0);
}

// --- PreScanSelection --------------------------------------------------------

class PreScanTest : public CollectionTest {};

TEST_F(PreScanTest, CountsEveryEntryAndByteBelowThePath) {
  tree.MakeFolder("s");
  tree.WriteFile("s/one", std::string(1000, 'x'));
  tree.WriteFile("s/empty", "");
  tree.MakeFolder("s/sub");
  tree.WriteFile("s/sub/two", std::string(234, 'y'));
  tree.MakeFolder("s/sub/deep");
  tree.MakeFolder("elsewhere");
  tree.WriteFile("elsewhere/big", std::string(5000, 'z'));
  ASSERT_EQ(symlink(tree.Linux("elsewhere").c_str(), tree.Linux("s/link").c_str()), 0);

  uint64_t entries = 10, bytes = 20;  // the counters are added to
  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("s"), entries, bytes, false), 0);
  // one, empty, sub, link, two, deep: the link counts as an item of its own
  // (its size is its target's length), its target is not entered.
  const uint64_t link_size = tree.Linux("elsewhere").size();
  EXPECT_EQ(entries, 10u + 6);
  // The files hold 1000 + 0 + 234 = 1234 bytes and the folders add none. Had the link been
  // entered, the 5000 bytes of elsewhere would be in the sum.
  EXPECT_EQ(bytes, 20u + 1234 + link_size);
  // One report to begin with and one for every entry, "." and ".." included.
  EXPECT_EQ(ReportsOf(0, 4).size(), 1u + (4 + 2) + (2 + 2) + (0 + 2));

  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("s/one"), entries, bytes, false), 0);
  // A selected file adds one entry and its own 1000 bytes to the running totals: 16 + 1 = 17, and
  // 1254 + 1000 = 2254 besides the link.
  EXPECT_EQ(entries, 17u);
  EXPECT_EQ(bytes, 2254u + link_size);
  EXPECT_EQ(engine.m_dwSkippedCount, 0u);
  EXPECT_TRUE(LogRows().empty());
}

TEST_F(PreScanTest, FilesBelowASelectedFolderLeaveTheCollectedList) {
  MakeTree();
  tree.MakeFolder("other");
  tree.WriteFile("other/o.doc", "o");
  ASSERT_EQ(symlink(tree.Linux("other").c_str(), tree.Linux("other-link").c_str()), 0);
  engine.m_Job.m_IncludeExtensions = {u"*.doc"};
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("docs")), 0);
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("other")), 0);
  ASSERT_EQ(CollectSearchFiles(BackupJobOf(engine), Src("other")), 0);  // found twice
  const size_t collected = engine.m_Job.m_CollectedFiles.size();
  // Six .doc files from docs and o.doc twice make eight, since CollectSearchFiles appends without
  // looking for a path that is already there.
  ASSERT_EQ(collected, 8u);

  uint64_t entries = 0, bytes = 0;
  // Kept when the scan is told to keep them (the driver's scan of the collected files).
  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("docs/y"), entries, bytes, true), 0);
  EXPECT_EQ(engine.m_Job.m_CollectedFiles.size(), collected);

  // A selected folder link is not walked by the backup, so nothing below it leaves.
  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("other-link"), entries, bytes, false), 0);
  EXPECT_EQ(engine.m_Job.m_CollectedFiles.size(), collected);

  // Found paths are compared with the collected ones as exact text, so the backslash has to come
  // off first; a doubled one before inner.doc would match nothing and leave the file in the list.
  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("docs/x.doc") + u"\\", entries, bytes, false),
            0);
  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("other/o.doc"), entries, bytes, false), 0);
  const std::set<std::u16string> left = Collected();
  EXPECT_EQ(left, (std::set<std::u16string>{Src("docs/a.doc"), Src("docs/b.DOC"),
                                            Src("docs/y/e.doc"), Src("docs/z/g.doc")}));
  // inner.doc and d.doc went with x.doc, and then the two copies of o.doc: 8 - 2 - 2 = 4. The set
  // alone would hide a copy left behind.
  EXPECT_EQ(engine.m_Job.m_CollectedFiles.size(), 4u);  // both copies of o.doc went
}

TEST_F(PreScanTest, AnUnreadablePathIsLoggedAndAFolderThatCannotBeSearchedIsPassedOver) {
  MakeTree();
  fault_injection::FailCall("FindFirstFileW", Src("docs/y"), ERROR_ACCESS_DENIED);
  uint64_t entries = 0, bytes = 0;
  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("docs"), entries, bytes, false), 0);
  // y itself is still counted, as its entry comes from the listing of docs; only e.doc and f.pdf
  // are lost, which leaves 12.
  EXPECT_EQ(entries, 14u - 2);  // y's two files are not seen
  EXPECT_TRUE(LogRows().empty());
  // A folder below the selection that cannot be searched does not raise the flag; the selected
  // path itself, when it cannot be read, does.
  EXPECT_EQ(engine.SystemError(), 0);

  ASSERT_EQ(PreScanSelection(BackupJobOf(engine), Src("missing"), entries, bytes, false), 0);
  EXPECT_EQ(engine.SystemError(), 1);
  std::vector<LogRow> rows = LogRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].msg, u"Open file error.");
  EXPECT_EQ(rows[0].error_code, static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(rows[0].is_sys, 1);
  EXPECT_EQ(rows[0].level, 2);
  // The scan of the missing path returns before it counts, so the total of the first scan stands.
  EXPECT_EQ(entries, 12u);
}

TEST_F(PreScanTest, ACancelEndsTheScanWithTheHostsAnswer) {
  MakeTree();
  // Report 0 is the one made before the path is read. Report 6 belongs to the sixth of the nine
  // entries of docs, "." and ".." included, so that scan stops in the middle of its first folder.
  for (int32_t at : {0, 6}) {
    host.reports.clear();
    // The answers are 0 up to the last one, which is 42 in the first round and 48 in the second.
    // Two different values show that the host's own number comes back and not a fixed code.
    host.answers.assign(static_cast<size_t>(at) + 1, 0);
    host.answers[static_cast<size_t>(at)] = 42 + at;
    uint64_t entries = 0, bytes = 0;
    EXPECT_EQ(PreScanSelection(BackupJobOf(engine), Src("docs"), entries, bytes, false), 42 + at);
    // No report may follow the refused one, so their number is its index plus one.
    EXPECT_EQ(ReportsOf(0, 4).size(), static_cast<size_t>(at) + 1);
  }
  // The loop clears the host's reports but not the log, so one row from each round is found here,
  // in order.
  std::vector<LogRow> rows = LogRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].msg, u"User Canceled.");
  EXPECT_EQ(rows[0].error_code, 42);
  EXPECT_EQ(rows[1].error_code, 48);
  EXPECT_EQ(rows[1].level, 3);
}

}  // namespace

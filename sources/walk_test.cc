// The backup walk against a real set: records, stored data and catalog rows
// for real temporary trees, through the data pump, the piece sink and the
// job's catalog.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <map>
#include <set>

#include "targets/catalog_lifecycle.h"
#include "sources/data_pump.h"
#include "platform/attributes.h"
#include "platform/times.h"
#include "platform/win_error.h"
#include "sources/backup_walk.h"
#include "sources/incremental.h"
#include "sources/source_test_fixture.h"

namespace {

struct Entry {
  std::u16string path;
  uint32_t type;
};

std::u16string ParentOf(const std::u16string& path) { return path.substr(0, path.rfind(u'\\')); }

bool IsBelow(const std::u16string& path, const std::u16string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == u'\\';
}

// True when `entries` (folders and files) is the depth-first order of a
// walk from entries[0]: every file follows its own folder's record with only
// files between them, and each folder's whole subtree follows its record
// without a break.
bool IsDepthFirstWalk(const std::vector<Entry>& entries) {
  if (entries.empty() || entries[0].type != kEntryTypeFolder) return false;
  std::u16string last_folder;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.type == kEntryTypeFolder) {
      if (i > 0 && !IsBelow(e.path, entries[0].path)) return false;
      size_t end = i + 1;
      while (end < entries.size() && IsBelow(entries[end].path, e.path)) ++end;
      for (size_t j = end; j < entries.size(); ++j) {
        if (IsBelow(entries[j].path, e.path)) return false;  // the subtree was left and re-entered
      }
      last_folder = e.path;
    } else if (ParentOf(e.path) != last_folder) {
      return false;  // a file after another folder's record
    }
  }
  return true;
}

TEST(DepthFirstWalkCheckTest, TellsTheWalkOrderFromOthers) {
  EXPECT_TRUE(IsDepthFirstWalk({{u"C:\\t", kEntryTypeFolder}, {u"C:\\t\\a", kEntryTypeFile}, {u"C:\\t\\s", kEntryTypeFolder},
                                {u"C:\\t\\s\\b", kEntryTypeFile}, {u"C:\\t\\u", kEntryTypeFolder}}));
  // A file after a sub-folder of its folder.
  EXPECT_FALSE(IsDepthFirstWalk({{u"C:\\t", kEntryTypeFolder}, {u"C:\\t\\s", kEntryTypeFolder}, {u"C:\\t\\a", kEntryTypeFile}}));
  // Breadth-first.
  EXPECT_FALSE(IsDepthFirstWalk({{u"C:\\t", kEntryTypeFolder}, {u"C:\\t\\s", kEntryTypeFolder}, {u"C:\\t\\u", kEntryTypeFolder},
                                 {u"C:\\t\\s\\x", kEntryTypeFolder}}));
  EXPECT_FALSE(IsDepthFirstWalk({{u"C:\\t\\a", kEntryTypeFile}}));
}

// A set being written to a local destination in the host folder, as the
// driver prepares it before the walk: container created, pump ready,
// catalog open, records linked.
class WalkTest : public SourceTest {
 protected:
  WalkTest() {
    const std::string destination = host_folder.path() + "/dest";
    mkdir(destination.c_str(), 0755);
    engine.m_Job.m_strDestinationFolder = LinuxPathToWindows(destination) + u"\\";
    engine.m_Target.m_strContainerPath =
        engine.m_Job.m_strDestinationFolder + u"File and Folder Backup_1.KBF";
    engine.m_Job.m_nTargetKind = 1;
    engine.m_Target.m_TargetFile.m_nKind = 1;
    GetLocalTime(&engine.m_Job.m_JobStartTime);
    set.Begin(engine.m_Target.m_strContainerPath, engine.m_Job.m_JobStartTime, true, u"", 0);
    EXPECT_EQ(PrepareDataPump(BackupJobOf(engine)), 0);
    EXPECT_EQ(engine.m_Target.m_TargetFile.CreateForWrite(TargetJobOf(engine)), 0);
    engine.m_Target.m_Links.add_record = [this](BKFileNode& r) {
      return AddToCatalog(CatalogJobOf(engine), r);
    };
  }
  ~WalkTest() override {
    engine.m_Target.m_TargetFile.Release();
    ReleaseDataPump(BackupJobOf(engine));
  }

  std::vector<Entry> Entries() const {
    std::vector<Entry> entries;
    for (const auto& r : records) entries.push_back({r->GetPath(), r->GetType()});
    return entries;
  }
  const BKFileNode* RecordOf(const std::u16string& path) const {
    for (const auto& r : records) {
      if (r->GetPath() == path) return r.get();
    }
    return nullptr;
  }
  std::list<BKCatalogEntry> Rows() {
    std::list<BKCatalogEntry> rows;
    EXPECT_EQ(catalog.ListEntries(rows), 0);
    return rows;
  }
  std::set<std::u16string> RowPaths() {
    std::set<std::u16string> paths;
    for (const BKCatalogEntry& e : Rows()) paths.insert(e.path);
    return paths;
  }
  // Walk reports (code 5 with a path) of the entries about to be stored.
  std::vector<std::u16string> ProgressTexts() const {
    std::vector<std::u16string> texts;
    for (const SeenReport& r : ReportsOf(0, 5)) {
      if (texts.empty() || texts.back() != r.text1) texts.push_back(r.text1);
    }
    return texts;
  }
  std::vector<SeenReport> SkipReports() const { return ReportsOf(0, 2); }

  void MakeTree() {
    tree.MakeFolder("top");
    tree.WriteFile("top/a.txt", "alpha");
    tree.WriteFile("top/b.bin", std::string(100000, 'b'));
    tree.WriteFile("top/.hidden", "h");
    tree.WriteFile("top/empty", "");
    tree.MakeFolder("top/sub1");
    tree.WriteFile("top/sub1/c.txt", "gamma");
    tree.MakeFolder("top/sub1/deep");
    tree.WriteFile("top/sub1/deep/d.txt", "delta");
    tree.MakeFolder("top/sub2");
    tree.WriteFile("top/sub2/e.txt", "epsilon");
    tree.MakeFolder("top/nothing");
  }
  static const std::vector<std::string>& TreeFiles() {
    static const std::vector<std::string> files = {
        "top/a.txt",      "top/b.bin",           "top/.hidden",   "top/empty",
        "top/sub1/c.txt", "top/sub1/deep/d.txt", "top/sub2/e.txt"};
    return files;
  }
};

TEST_F(WalkTest, StoresAFolderTreeDepthFirstWithEveryEntryCatalogued) {
  MakeTree();
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top") + u"\\"), 0);

  std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 12u);  // 5 folders, 7 files
  EXPECT_EQ(entries[0].path, Src("top"));  // the trailing backslash is dropped
  EXPECT_TRUE(IsDepthFirstWalk(entries));
  for (const std::string& file : TreeFiles()) {
    const BKFileNode* r = RecordOf(Src(file));
    ASSERT_NE(r, nullptr) << file;
    EXPECT_EQ(r->GetType(), 100u);
    EXPECT_EQ(r->GetName(), Src(file).substr(Src(file).rfind(u'\\') + 1));
    EXPECT_EQ(r->GetFlags() & 0x23u, 0x23u) << file;  // stored completely, with a CRC
    EXPECT_EQ(r->GetFlags() & 0x10u, 0u);
    EXPECT_GT(r->GetStoredLength(), 0u);
  }
  const BKFileNode* top = RecordOf(Src("top"));
  EXPECT_EQ(top->GetName(), Src("top"));
  EXPECT_NE(top->GetAttributes() & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(RecordOf(Src("top/b.bin"))->GetSize(), 100000u);
  // Portions follow each other in the piece.
  uint64_t end = 0;
  for (const auto& r : records) {
    EXPECT_EQ(r->GetOffset(), end) << U8(r->GetPath());
    end = r->GetOffset() + r->GetStoredLength();
  }
  EXPECT_EQ(set.nonempty_files, 6u);  // every file but "empty"

  // Every entry has its catalog row; each walked entry was reported once
  // before it was stored, in walk order.
  EXPECT_EQ(Rows().size(), 12u);
  EXPECT_EQ(RowPaths().count(Src("top/sub1/deep/d.txt")), 1u);
  std::vector<std::u16string> files_in_walk_order;
  for (const Entry& e : entries) {
    if (e.type == kEntryTypeFile) files_in_walk_order.push_back(e.path);
  }
  std::vector<std::u16string> reported;
  for (const std::u16string& text : ProgressTexts()) {
    if (RecordOf(text) != nullptr && RecordOf(text)->GetType() == kEntryTypeFile) reported.push_back(text);
  }
  EXPECT_EQ(reported, files_in_walk_order);
  EXPECT_TRUE(SkipReports().empty());
  EXPECT_EQ(engine.m_dwSkippedCount, 0u);
}

TEST_F(WalkTest, LinksAreItemsOfTheirOwnAndSocketsAreReported) {
  MakeTree();
  ASSERT_EQ(symlink(tree.Linux("top/sub2").c_str(), tree.Linux("top/link-to-sub2").c_str()), 0);
  ASSERT_EQ(symlink("a.txt", tree.Linux("top/link-to-a").c_str()), 0);
  ASSERT_EQ(symlink("../nowhere", tree.Linux("top/dangling").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = tree.Linux("top/socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(sock);
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top")), 0);

  // Every link is a file item with its own stream, whatever it points to;
  // nothing below a folder link is entered.
  for (const char* name : {"top/link-to-sub2", "top/link-to-a", "top/dangling"}) {
    const BKFileNode* link = RecordOf(Src(name));
    ASSERT_NE(link, nullptr) << name;
    EXPECT_EQ(link->GetType(), kEntryTypeFile) << name;
    EXPECT_NE(link->GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << name;
    EXPECT_GT(link->GetStoredLength(), 0u) << name;
    EXPECT_EQ(link->GetFlags() & 0x10u, 0u) << name;
  }
  EXPECT_EQ(RecordOf(Src("top/link-to-a"))->GetSize(), 5u);
  EXPECT_EQ(RecordOf(Src("top/link-to-sub2/e.txt")), nullptr);
  // The socket is reported once and not recorded.
  EXPECT_EQ(RecordOf(Src("top/socket")), nullptr);
  ASSERT_EQ(SkipReports().size(), 1u);
  EXPECT_EQ(engine.m_dwSkippedCount, 1u);

  // A selected folder link is stored as the link, after its folder.
  records.RemoveAll();
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top/link-to-sub2")), 0);
  ASSERT_EQ(records.GetCount(), 2u);
  EXPECT_EQ(RecordOf(Src("top/link-to-sub2"))->GetType(), kEntryTypeFile);
}

TEST_F(WalkTest, FilesThatCannotBeReadAreReportedOnceAndTheWalkGoesOn) {
  struct Case {
    const char* file;
    DWORD error;
  };
  // Access refused, vanished since the listing, on a device that went away.
  const Case cases[] = {{"top/b.bin", ERROR_ACCESS_DENIED},
                        {"top/sub1/c.txt", ERROR_FILE_NOT_FOUND},
                        {"top/sub2/e.txt", ERROR_NOT_READY}};
  MakeTree();
  for (const Case& c : cases) fault_injection::FailCall("CreateFileW", Src(c.file), c.error);
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top")), 0);

  std::vector<SeenReport> skipped = SkipReports();
  ASSERT_EQ(skipped.size(), 3u);
  std::map<std::u16string, int32_t> errors;
  for (const SeenReport& r : skipped) {
    errors[r.text1] = r.error;
    EXPECT_EQ(r.system_error, 1);
  }
  for (const Case& c : cases)
    EXPECT_EQ(errors[Src(c.file)], static_cast<int32_t>(c.error)) << c.file;
  EXPECT_EQ(engine.m_dwSkippedCount, 3u);
  // The rest is stored as usual.
  for (const char* file : {"top/a.txt", "top/sub1/deep/d.txt", "top/.hidden"}) {
    ASSERT_NE(RecordOf(Src(file)), nullptr) << file;
    EXPECT_EQ(RecordOf(Src(file))->GetFlags() & 0x10u, 0u);
    EXPECT_GT(RecordOf(Src(file))->GetStoredLength(), 0u);
  }
  // A file that could not be read is marked in its record.
  ASSERT_NE(RecordOf(Src("top/b.bin")), nullptr);
  EXPECT_NE(RecordOf(Src("top/b.bin"))->GetFlags() & 0x10u, 0u);
  // Each warning row names the file.
  std::set<std::u16string> logged;
  for (const LogRow& row : LogRows()) {
    if (row.level == 2) logged.insert(row.msg);
  }
  EXPECT_EQ(logged, (std::set<std::u16string>{Src("top/b.bin"), Src("top/sub1/c.txt"),
                                              Src("top/sub2/e.txt")}));
}

TEST_F(WalkTest, AFolderThatCannotBeSearchedIsReportedAndItsSiblingsAreStored) {
  MakeTree();
  fault_injection::FailCall("FindFirstFileW", Src("top/sub1"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top")), 0);
  std::vector<SeenReport> skipped = SkipReports();
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].text1, Src("top/sub1"));
  EXPECT_EQ(skipped[0].error, static_cast<int32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(skipped[0].system_error, 1);
  EXPECT_EQ(RecordOf(Src("top/sub1")), nullptr);
  EXPECT_EQ(RecordOf(Src("top/sub1/c.txt")), nullptr);
  EXPECT_NE(RecordOf(Src("top/sub2/e.txt")), nullptr);
  EXPECT_TRUE(IsDepthFirstWalk(Entries()));

  // A selected path that cannot be read at all is reported the same way.
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("missing")), 0);
  skipped = SkipReports();
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[1].text1, Src("missing"));
  EXPECT_EQ(skipped[1].error, static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
}

TEST_F(WalkTest, AnEntryTheCatalogRefusesIsReportedSkipped) {
  MakeTree();
  catalog.Close();
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top/a.txt")), 0);
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top")), 0);
  // The single file's folder record failed first, so the file was not stored;
  // a folder whose own row fails is not walked.
  std::vector<SeenReport> skipped = SkipReports();
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].text1, Src("top/a.txt"));
  EXPECT_EQ(skipped[1].text1, Src("top"));
  EXPECT_NE(skipped[0].error, 0);
  EXPECT_EQ(records.GetCount(), 2u);
  std::vector<LogRow> rows = LogRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].msg, u"Add catalog error.");
}

TEST_F(WalkTest, ASingleFileIsStoredAfterARecordOfItsFolder) {
  MakeTree();
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top/sub1/c.txt")), 0);
  std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, Src("top/sub1"));
  EXPECT_EQ(entries[0].type, 101u);
  EXPECT_EQ(records.GetHead()->GetName(), Src("top/sub1"));
  EXPECT_EQ(records.GetHead()->GetStoredLength(), 0u);
  EXPECT_EQ(entries[1].path, Src("top/sub1/c.txt"));
  EXPECT_EQ(records.GetTail()->GetName(), u"c.txt");
  EXPECT_EQ(records.GetTail()->GetSize(), 5u);
  EXPECT_EQ(records.GetTail()->GetFlags() & 0x23u, 0x23u);
  EXPECT_EQ(RowPaths().count(Src("top/sub1/c.txt")), 1u);
  EXPECT_EQ(ProgressTexts().front(), Src("top/sub1/c.txt"));
}

// Answers 0 to every report except the walk's first report of `path`.
struct CancellingHost {
  std::u16string path;
  int32_t answer = 0;
  bool cancelled = false;
  static int32_t Callback(StatusRecord* record, void* user_data, void*) {
    auto* host = static_cast<CancellingHost*>(user_data);
    if (record->kind == 0 && record->code == 5 && record->text1 != nullptr && !host->cancelled &&
        host->path == record->text1) {
      host->cancelled = true;
      return host->answer;
    }
    return 0;
  }
};

TEST_F(WalkTest, ACancelledProgressReportEndsTheWalkWithTheAnswer) {
  MakeTree();
  CancellingHost canceller{Src("top/sub1/c.txt"), 61, false};
  engine.m_pCallback = &CancellingHost::Callback;
  engine.m_pUserData = &canceller;
  EXPECT_EQ(BackupSelection(BackupJobOf(engine), Src("top")), 61);
  EXPECT_TRUE(canceller.cancelled);
  EXPECT_EQ(RecordOf(Src("top/sub1/c.txt")), nullptr);
  EXPECT_EQ(RecordOf(Src("top/sub1/deep")), nullptr);  // nothing after it
  EXPECT_NE(RecordOf(Src("top/a.txt")), nullptr);       // everything before it stays
  std::vector<LogRow> rows = LogRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].msg, u"User Canceled.");
  EXPECT_EQ(rows[0].error_code, 61);
  EXPECT_EQ(rows[0].level, 3);

  // A single file's report is a cancel point too.
  CancellingHost again{Src("top/a.txt"), 3, false};
  engine.m_pUserData = &again;
  const size_t count = records.GetCount();
  EXPECT_EQ(BackupSelection(BackupJobOf(engine), Src("top/a.txt")), 3);
  EXPECT_EQ(records.GetCount(), count);
}

TEST_F(WalkTest, AFailedTargetWriteEndsTheWalkAtOnce) {
  MakeTree();
  fault_injection::FailCall("WriteFile", engine.m_Target.m_strContainerPath, ERROR_DISK_FULL);
  EXPECT_EQ(BackupSelection(BackupJobOf(engine), Src("top")),
            static_cast<int32_t>(ERROR_DISK_FULL));
  EXPECT_EQ(engine.StopRequested(), 1);
  // The folder's own data was the first write; nothing was walked after it.
  EXPECT_EQ(records.GetCount(), 1u);
  std::vector<SeenReport> skipped = SkipReports();
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].text1, Src("top"));

  // A single file's failed write ends its selection the same way.
  fault_injection::Clear();
  engine.ResetFlags();
  fault_injection::FailCall("WriteFile", engine.m_Target.m_strContainerPath, ERROR_DISK_FULL);
  EXPECT_EQ(BackupSelection(BackupJobOf(engine), Src("top/a.txt")),
            static_cast<int32_t>(ERROR_DISK_FULL));
  EXPECT_EQ(SkipReports().size(), 1u);
}

TEST_F(WalkTest, HoldsOneSearchOpenAtATime) {
  const std::vector<std::string> files = MakeChain(tree, 48);
  {
    FewFileDescriptors few(8);
    ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("chain")), 0);
  }
  EXPECT_TRUE(SkipReports().empty());
  std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u + 2 * files.size());
  EXPECT_TRUE(IsDepthFirstWalk(entries));
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(entries[2 + 2 * i].path, Src(files[i]));
    EXPECT_GT(RecordOf(Src(files[i]))->GetStoredLength(), 0u);
  }
}

TEST_F(WalkTest, ADriveRootIsWalkedWholeAndGetsAFolderRowOnly) {
  // Drive D: is a folder of the test tree.
  tree.MakeFolder("drive");
  tree.WriteFile("drive/root.txt", "r");
  tree.MakeFolder("drive/inner");
  tree.WriteFile("drive/inner/x.txt", "x");
  const std::string ini = host_folder.path() + "/IOrvane.ini";
  const std::string text = "[DRIVES]\nD=" + tree.Linux("drive") + "\n";
  int fd = open(ini.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);

  ASSERT_EQ(BackupSelection(BackupJobOf(engine), u"D:\\"), 0);
  std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, u"D:");
  EXPECT_EQ(records.GetHead()->GetName(), u"D:");
  EXPECT_EQ(records.GetHead()->GetStoredLength(), 0u);  // a root carries no data
  EXPECT_NE(RecordOf(u"D:\\root.txt"), nullptr);
  EXPECT_NE(RecordOf(u"D:\\inner\\x.txt"), nullptr);
  EXPECT_TRUE(IsDepthFirstWalk(entries));
  const std::set<std::u16string> rows = RowPaths();
  EXPECT_EQ(rows.count(u"D:"), 0u);  // no node row for the root
  EXPECT_EQ(rows.count(u"D:\\root.txt"), 1u);
  EXPECT_GT(catalog.FindDirectory(u"D:"), 0);
}

TEST_F(WalkTest, NamesWindowsCannotWriteAreStoredUnderTheirEscapedNames) {
  tree.MakeFolder("odd");
  tree.WriteFile("odd/back\\slash", "b");
  tree.WriteFile("odd/\xff\xfe.bin", "raw bytes");
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("odd")), 0);
  EXPECT_TRUE(SkipReports().empty());
  const std::u16string folder = Src("odd");
  ASSERT_NE(RecordOf(folder + u"\\back\uF05Cslash"), nullptr);
  ASSERT_NE(RecordOf(folder + u"\\\xDCFF\xDCFE.bin"), nullptr);
  EXPECT_GT(RecordOf(folder + u"\\\xDCFF\xDCFE.bin")->GetStoredLength(), 0u);
  EXPECT_EQ(Rows().size(), 3u);
}

// --- Incremental runs --------------------------------------------------------

void SetWriteTime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(WalkTest, AnIncrementalRunStoresOnlyWhatChangedOrMoved) {
  MakeTree();
  for (const std::string& file : TreeFiles()) SetWriteTime(tree.Linux(file), 1500000000);
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top")), 0);
  ASSERT_EQ(records.GetCount(), 12u);

  // Second run: a changed time, a moved file, a new one, and one whose
  // content changed under the same time (not stored: the test is by time).
  SetWriteTime(tree.Linux("top/a.txt"), 1500000100);
  ASSERT_EQ(rename(tree.Linux("top/sub1/c.txt").c_str(), tree.Linux("top/sub2/c.txt").c_str()), 0);
  tree.WriteFile("top/sub1/new.txt", "new");
  tree.WriteFile("top/sub2/e.txt", "EPSILON");
  SetWriteTime(tree.Linux("top/sub2/e.txt"), 1500000000);
  engine.m_Catalog.m_nBackupMode = 1;
  records.RemoveAll();
  host.reports.clear();

  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top")), 0);
  std::set<std::u16string> files;
  for (const Entry& e : Entries()) {
    if (e.type == kEntryTypeFile) files.insert(e.path);
  }
  EXPECT_EQ(files, (std::set<std::u16string>{Src("top/a.txt"), Src("top/sub2/c.txt"),
                                             Src("top/sub1/new.txt")}));
  // Folders are recorded in every run.
  EXPECT_NE(RecordOf(Src("top/sub1/deep")), nullptr);
  EXPECT_TRUE(IsDepthFirstWalk(Entries()));
  // Unchanged files are passed over without a report.
  for (const std::u16string& text : ProgressTexts()) {
    EXPECT_NE(text, Src("top/b.bin"));
    EXPECT_NE(text, Src("top/sub2/e.txt"));
  }
  EXPECT_TRUE(SkipReports().empty());

  // A selected single file that is unchanged records nothing at all.
  records.RemoveAll();
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("top/b.bin")), 0);
  EXPECT_TRUE(records.IsEmpty());
}

TEST_F(WalkTest, NeedsBackupLooksForTheSameFolderNameAndTime) {
  tree.MakeFolder("inc");
  tree.MakeFolder("inc/other");
  tree.WriteFile("inc/Report_1.doc", "r");
  SetWriteTime(tree.Linux("inc/Report_1.doc"), 1400000000);
  ASSERT_EQ(BackupSelection(BackupJobOf(engine), Src("inc/Report_1.doc")), 0);
  const FILETIME stored = records.GetTail()->GetLastWriteTime();
  FILETIME later = stored;
  later.dwLowDateTime += 1;

  struct Case {
    std::u16string path;
    FILETIME time;
    bool needed;
  };
  const Case cases[] = {
      {Src("inc/Report_1.doc"), stored, false},
      {Src("inc/REPORT_1.DOC"), stored, true},  // another file on Linux
      {Src("inc/Report_1.doc"), later, true},
      {Src("inc/other/Report_1.doc"), stored, true},  // moved to another folder
      {Src("inc/ReportX1.doc"), stored, true},        // '_' is no wildcard
      {Src("inc/Report%.doc"), stored, true},
      {Src("nowhere/Report_1.doc"), stored, true},    // a folder without a row
  };
  for (const Case& c : cases)
    EXPECT_EQ(NeedsBackup(BackupJobOf(engine), c.path, c.time), c.needed) << U8(c.path);

  // In backup mode 2 only the kept sets count; this row is in a full set.
  engine.m_Catalog.m_nBackupMode = 2;
  EXPECT_FALSE(NeedsBackup(BackupJobOf(engine), Src("inc/Report_1.doc"), stored));
  catalog.Close();
  EXPECT_TRUE(
      NeedsBackup(BackupJobOf(engine), Src("inc/Report_1.doc"), stored));  // no catalog to ask
}

// --- BackupFileAs ------------------------------------------------------------

TEST_F(WalkTest, AStandAloneFileIsStoredUnderItsCatalogPathAndThenDeleted) {
  tree.MakeFolder("mail");
  tree.MakeFolder("export");
  tree.WriteFile("export/tmp123.pst", std::string(5000, 'm'));
  const std::u16string catalog_path = Src("mail") + u"\\Inbox.pst";
  ASSERT_EQ(BackupFileAs(BackupJobOf(engine), Src("export/tmp123.pst"), catalog_path), 0);

  EXPECT_NE(access(tree.Linux("export/tmp123.pst").c_str(), F_OK), 0);  // deleted
  std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, Src("mail"));
  EXPECT_EQ(entries[0].type, 101u);
  EXPECT_EQ(entries[1].path, catalog_path);
  EXPECT_EQ(records.GetTail()->GetName(), u"Inbox.pst");
  EXPECT_EQ(records.GetTail()->GetSize(), 5000u);
  EXPECT_GT(records.GetTail()->GetStoredLength(), 0u);
  EXPECT_EQ(RowPaths(), (std::set<std::u16string>{Src("mail"), catalog_path}));
  EXPECT_EQ(ProgressTexts().front(), catalog_path);
}

TEST_F(WalkTest, AStandAloneFileThatCannotBeRecordedIsKept) {
  tree.MakeFolder("export");
  tree.WriteFile("export/tmp.pst", "m");
  // The catalog path's folder does not exist: nothing can be recorded.
  ASSERT_EQ(BackupFileAs(BackupJobOf(engine), Src("export/tmp.pst"), Src("gone") + u"\\Inbox.pst"),
            0);
  EXPECT_EQ(access(tree.Linux("export/tmp.pst").c_str(), F_OK), 0);
  std::vector<SeenReport> skipped = SkipReports();
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].text1, Src("export/tmp.pst"));
  EXPECT_EQ(skipped[0].error, static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(Rows().empty());

  // A source that cannot be read is reported and nothing is recorded.
  ASSERT_EQ(BackupFileAs(BackupJobOf(engine), Src("export/none.pst"), Src("export") + u"\\x.pst"),
            0);
  EXPECT_EQ(SkipReports().size(), 2u);
  EXPECT_TRUE(records.IsEmpty());
}

}  // namespace

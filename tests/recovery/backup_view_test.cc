// Browsing real backups through the view the mount serves: every file reads
// back as it was (cut across pieces, compressed and encrypted), each set
// shows the tree as of itself, and a damaged item fails only its own reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/fault_injection.h"
#include "recovery/backup_view.h"
#include "tests/recovery/recovery_fixture.h"

namespace fs = std::filesystem;

namespace {

// The whole content of a file node, read in reads of `step` bytes; empty
// with `*error` set to the negative errno of a failed read.
std::string ReadAll(BackupView& view, int64_t node, size_t step, ssize_t* error) {
  std::string content;
  std::vector<char> buffer(step);
  *error = 0;
  for (;;) {
    // The bytes gathered so far are the next offset, so short reads are harmless. A 10-byte file
    // with step 7 is read at 0 for 7 bytes, at 7 for 3, and at 10 for 0, which ends the loop.
    const ssize_t got = view.Read(node, content.size(), buffer.data(), step);
    if (got < 0) {
      *error = got;
      // Bytes already read are dropped, so a failure cannot pass for a shorter file; `*error`
      // tells it from an empty one.
      return std::string();
    }
    if (got == 0) return content;
    content.append(buffer.data(), static_cast<size_t>(got));
  }
}

std::unique_ptr<BackupView> LoadView(const std::string& catalog) {
  auto view = std::make_unique<BackupView>(std::vector<std::string>{}, nullptr);
  std::string error;
  // ASSERT needs a void function, so a failed load is reported here and the view is returned all
  // the same.
  EXPECT_EQ(view->Load(WindowsForm(catalog), &error), 0) << error;
  return view;
}

TEST_F(RestoreFixture, EveryFileReadsBackThroughTheView) {
  BuildTree();
  // Compression, a password and splitting are combined, so one read has to undo all three.
  ASSERT_EQ(Backup(51, true, u"view pass", true), 0);
  ASSERT_GE(PiecesIn(destination.path()).size(), 2u);
  auto view = LoadView(DestinationCatalog());
  int files = 0;
  for (const auto& item : fs::recursive_directory_iterator(source.path())) {
    const std::string path = item.path().string();
    // The view keeps the absolute source path below "/latest": /tmp/x/a is found at
    // /latest/tmp/x/a.
    const int64_t node = view->Find("/latest" + path);
    ASSERT_GE(node, 0) << path;
    const ViewAttributes a = view->Attributes(node);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // The mask strips the file type bits, since `mode` holds permissions alone: 0100640 becomes
    // 0640.
    EXPECT_EQ(a.mode, st.st_mode & 07777) << path;
    EXPECT_EQ(a.uid, st.st_uid) << path;
    // The view counts 100 ns units from 1601, and 11644473600 is the number of seconds from 1601
    // to 1970. The division drops the fraction of a second, so Unix time 1600000000 compares as
    // 13244473600.
    EXPECT_EQ(a.modify_time / 10000000, (int64_t{st.st_mtim.tv_sec} + 11644473600) ) << path;
    if (item.is_directory()) {
      EXPECT_TRUE(a.folder) << path;
      continue;
    }
    EXPECT_FALSE(a.folder) << path;
    EXPECT_EQ(a.size, static_cast<uint64_t>(st.st_size)) << path;
    ssize_t error = 0;
    // Odd-sized reads cross every chunk and portion boundary.
    EXPECT_EQ(ReadAll(*view, node, 131071, &error), ReadFile(path)) << path;
    EXPECT_EQ(error, 0) << path;
    ++files;
  }
  // Without this an empty source tree would pass, as the loop would check nothing.
  EXPECT_GT(files, 10);
  // Reading from the middle, then going back, gives the same bytes.
  const int64_t noise = view->Find("/latest" + (source / "large/noise.bin"));
  const std::string original = ReadFile(source / "large/noise.bin");
  std::vector<char> buffer(1000);
  ASSERT_EQ(view->Read(noise, 4 * 1024 * 1024, buffer.data(), buffer.size()), 1000);
  EXPECT_EQ(std::string(buffer.data(), 1000), original.substr(4 * 1024 * 1024, 1000));
  ASSERT_EQ(view->Read(noise, 10, buffer.data(), buffer.size()), 1000);
  EXPECT_EQ(std::string(buffer.data(), 1000), original.substr(10, 1000));
  // An unknown path gives -1, which is why the lookups above are checked for being at least 0
  // before the node is used.
  EXPECT_EQ(view->Find("/latest/no/such/file"), -1);
}

TEST_F(RestoreFixture, EachSetShowsTheTreeAsOfItself) {
  WriteFile(source / "kept.txt", "kept");
  WriteFile(source / "changed.txt", "first");
  // Fixed times an hour apart make the file's change visible however quickly the two writes follow
  // each other.
  SetModifyTime(source / "changed.txt", 1600000000);
  ASSERT_EQ(Backup(52, false, u"", false), 0);
  // Puts the second run in a later clock second than the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  WriteFile(source / "changed.txt", "second version");
  SetModifyTime(source / "changed.txt", 1600003600);
  WriteFile(source / "added.txt", "added");
  RecordingCallback calls;
  // Runs the job that Backup set up once more, so both sets end up in the same catalog.
  ASSERT_EQ(RunBackupJob(52, calls), 0);

  auto view = LoadView(DestinationCatalog());
  const std::vector<std::string> sets = view->List(view->Find("/sets"));
  ASSERT_EQ(sets.size(), 2u);
  // Sets are listed oldest first and numbered from 1. The rest of the name is not fixed here, so
  // the paths below take the whole name from the list.
  EXPECT_EQ(sets[0].substr(0, 4), "1 - ");
  const std::string first = "/sets/" + sets[0] + source.path();
  const std::string second = "/sets/" + sets[1] + source.path();
  ssize_t error = 0;
  EXPECT_EQ(ReadAll(*view, view->Find(first + "/changed.txt"), 4096, &error), "first");
  EXPECT_EQ(ReadAll(*view, view->Find(second + "/changed.txt"), 4096, &error), "second version");
  EXPECT_EQ(ReadAll(*view, view->Find("/latest" + source.path() + "/changed.txt"), 4096, &error),
            "second version");
  // A file added later must not leak back into the earlier set.
  EXPECT_EQ(view->Find(first + "/added.txt"), -1);
  EXPECT_EQ(ReadAll(*view, view->Find(second + "/added.txt"), 4096, &error), "added");
  // The second set did not store the unchanged file; it shows from the first.
  EXPECT_EQ(ReadAll(*view, view->Find(second + "/kept.txt"), 4096, &error), "kept");
}

TEST_F(RestoreFixture, ADamagedItemFailsOnlyItsOwnReads) {
  BuildTree();
  ASSERT_EQ(Backup(53, true, u"", false), 0);
  std::list<BKCatalogEntry> rows = Selection();
  const BKCatalogEntry* deep = nullptr;
  for (const BKCatalogEntry& row : rows) {
    // There is no break, so the last matching row is kept; the pointer stays valid as long as
    // `rows` does.
    if (Utf8(row.path).find("deep.txt") != std::string::npos) deep = &row;
  }
  ASSERT_NE(deep, nullptr);
  FlipByte(PiecesIn(destination.path()).at(0), static_cast<uint64_t>(deep->offset + deep->comp_size / 2));
  // Loading must still succeed, because the flipped byte lies in one item's data and not in the
  // catalog.
  auto view = LoadView(DestinationCatalog());
  ssize_t error = 0;
  // The returned text is ignored; what counts is the error that ReadAll passes on.
  ReadAll(*view, view->Find("/latest" + (source / "a/b/c/deep.txt")), 65536, &error);
  EXPECT_EQ(error, -EIO);
  EXPECT_EQ(ReadAll(*view, view->Find("/latest" + (source / "a/b/sibling.txt")), 65536, &error), "sibling");
  // ReadAll clears the error at its start, so the -EIO from the read before cannot linger here.
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadAll(*view, view->Find("/latest" + (source / "large/zeros.bin")), 65536, &error),
            std::string(3 * 1024 * 1024, '\0'));
}

// Links and special files show as stored: a symbolic link gives its stored
// target (relative or dangling, never resolved), a second name reads the
// first name's bytes as a regular file, a FIFO keeps its type and mode.
TEST_F(RestoreFixture, LinksAndSpecialFilesShowAsStored) {
  AddLinksTree(source.path());
  // Creating a device node takes root, so the device checks run for root alone; the same flag
  // guards the lookup at the end, which would otherwise find no such node.
  const bool device = geteuid() == 0;
  if (device) {
    ASSERT_EQ(mknod((source / "special/null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  }
  ASSERT_EQ(Backup(54, true, u"", false), 0);
  auto view = LoadView(DestinationCatalog());
  const std::string at = "/latest" + source.path();
  struct {
    const char* path;
    const char* target;
  } links[] = {{"/links/relative", "../linked/first.txt"}, {"/links/dangling", "no/such target"}};
  for (const auto& link : links) {
    const int64_t node = view->Find(at + link.path);
    ASSERT_GE(node, 0) << link.path;
    const ViewAttributes a = view->Attributes(node);
    EXPECT_EQ(a.type, static_cast<mode_t>(S_IFLNK)) << link.path;
    // A link's size is the length of its target text, as with lstat: 19 for "../linked/first.txt"
    // and 14 for "no/such target".
    EXPECT_EQ(a.size, std::string(link.target).size()) << link.path;
    std::string target;
    EXPECT_EQ(view->LinkTarget(node, &target), 0) << link.path;
    EXPECT_EQ(target, link.target) << link.path;
    char byte = 0;
    // A link's target comes from LinkTarget alone; reading it as a file is refused, just as
    // LinkTarget refuses the regular files below.
    EXPECT_EQ(view->Read(node, 0, &byte, 1), -EINVAL) << link.path;
  }

  const int64_t first = view->Find(at + "/linked/first.txt");
  const int64_t second = view->Find(at + "/other/second.txt");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Both names must give the same type, mode, size and bytes, so a reader cannot tell which of
  // them holds the stored content.
  for (int64_t node : {first, second}) {
    const ViewAttributes a = view->Attributes(node);
    EXPECT_EQ(a.type, static_cast<mode_t>(S_IFREG)) << node;
    EXPECT_EQ(a.mode, 0640u) << node;
    EXPECT_EQ(a.size, std::string(kLinkedContent).size()) << node;
    ssize_t error = 0;
    // Reads of 7 bytes make the second name follow the first name's data at changing offsets, not
    // just from the start.
    EXPECT_EQ(ReadAll(*view, node, 7, &error), kLinkedContent) << node;
    EXPECT_EQ(error, 0) << node;
    std::string target;
    EXPECT_EQ(view->LinkTarget(node, &target), -EINVAL) << node;
  }

  const int64_t fifo = view->Find(at + "/special/fifo");
  ASSERT_GE(fifo, 0);
  const ViewAttributes a = view->Attributes(fifo);
  EXPECT_EQ(a.type, static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(a.mode, 0640u);
  EXPECT_EQ(a.size, 0u);
  EXPECT_FALSE(a.folder);
  // Folders carry their type bits in `type` as well, apart from the permissions in `mode`.
  EXPECT_EQ(view->Attributes(view->Find(at + "/links")).type, static_cast<mode_t>(S_IFDIR));
  if (device) {
    const ViewAttributes null = view->Attributes(view->Find(at + "/special/null"));
    EXPECT_EQ(null.type, static_cast<mode_t>(S_IFCHR));
    // The 0600 given to mknod has no group or other bits that a usual umask could clear, so it can
    // be compared exactly.
    EXPECT_EQ(null.mode, 0600u);
    EXPECT_EQ(null.device, makedev(1, 3));
  }
}

}  // namespace

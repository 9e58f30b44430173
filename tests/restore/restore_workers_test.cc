// Restores whose plain files are finished on worker threads: the same tree
// and the same job log rows as the sequential path, damage that fails only
// its item, and a cancel or a full destination that leave no temporary copy
// and nothing incomplete under a target's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "platform/processors.h"
#include "tests/restore/restore_fixture.h"
#include "tests/support/tmpfs_mount.h"

namespace fs = std::filesystem;

namespace {

// RestoreWith turns this into a processor count of 5, one more than the workers wanted.
constexpr int kWorkers = 4;
// Any value but 0 would do: the cancel test expects this same number back as the restore's result
// and in the last host call.
constexpr int32_t kCancelAnswer = 55;

// Text that deflate shrinks, different for every seed.
std::string Text(size_t size, uint32_t seed) {
  // Whole rows are appended until the size is reached, and the last one is then cut. The seed
  // steps with unsigned wraparound, so equal arguments give equal text on every run.
  std::string text;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    text += "row " + std::to_string(seed % 100000) + " of file " + std::to_string(seed % 97) + "\n";
  }
  text.resize(size);
  return text;
}

// A folder that does not exist counts as having no copies; without that check the iterator would
// throw. Folders with the prefix are found as well as files.
std::vector<std::string> TemporaryCopiesBelow(const std::string& folder) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.path().filename().string().starts_with(".kestrun-")) found.push_back(item.path());
  }
  return found;
}

// The data and hole boundaries of a file, as SEEK_DATA and SEEK_HOLE find them.
std::vector<off_t> Extents(const std::string& path) {
  // The result is a flat list of pairs, data start then hole start. With 4 KiB blocks, 70000 bytes
  // written at 3 MiB would give 3145728 and 3219456, the end rounded up to a block.
  std::vector<off_t> extents;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return extents;
  const off_t end = lseek(fd, 0, SEEK_END);
  for (off_t at = 0; at < end;) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    // SEEK_DATA fails when only a hole is left up to the end of the file, so a trailing hole ends
    // the loop here. Data that runs to the end stops it through the loop condition, because
    // SEEK_HOLE then returns the file size.
    if (data < 0) break;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    extents.push_back(data);
    extents.push_back(hole);
    at = hole;
  }
  close(fd);
  return extents;
}

// lstat gives a symbolic link's own inode, not its target's. On failure the expectation is
// recorded and 0 returned.
ino_t InodeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The rows of a job log, without their times and ids and with the restore
// root taken out of their text, as a multiset: the workers may report items
// in another order between items.
std::multiset<std::tuple<std::u16string, int32_t, int32_t, int32_t>> ItemRows(
    const std::vector<LogRow>& log, const std::string& root) {
  const std::u16string root_form = WindowsForm(root);
  std::multiset<std::tuple<std::u16string, int32_t, int32_t, int32_t>> rows;
  for (const LogRow& row : log) {
    std::u16string text = row.msg;
    // Only the first occurrence in a row is replaced. With both roots turned into the same word,
    // logs of restores into different folders can be compared.
    if (const size_t at = text.find(root_form); at != std::u16string::npos) {
      text.replace(at, root_form.size(), u"ROOT");
    }
    rows.emplace(text, row.error_code, row.level, row.is_sys);
  }
  return rows;
}

struct RestoreWorkersTest : RestoreFixture {
  void TearDown() override {
    // RestoreWith leaves its processor count set. Resetting it here also covers a test that leaves
    // early through a failed ASSERT.
    SetProcessorCountForTesting(0);
    RestoreFixture::TearDown();
  }

  // `count` small files of a few KiB in ten folders.
  void SmallFiles(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = "many/" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt";
      // Sizes start at 100 bytes and wrap at 20000: file 30 has 100 + 2910 = 3010 bytes, while
      // file 207 has 100 + 20079 % 20000 = 179. The index is also the seed, so contents differ
      // between files.
      WriteFile(source / name, Text(100 + static_cast<size_t>(i) * 97 % 20000, static_cast<uint32_t>(i)));
    }
  }

  // Restores every row below `root` with `workers` workers (0: the
  // sequential path), as on a machine with one processor more.
  int32_t RestoreWith(int workers, const std::string& root, RestoreHost& calls) {
    SetProcessorCountForTesting(static_cast<unsigned>(workers) + 1);
    std::list<BKCatalogEntry> rows = Selection();
    return Restore(root, 0, rows, calls);
  }
};

TEST_F(RestoreWorkersTest, WorkersRestoreWhatTheSequentialPathRestores) {
  BuildTree();
  SmallFiles(300);
  WriteFile(source / "big/compressible.txt", Text(12 << 20, 5));
  WriteFile(source / "big/over-the-bound.bin", Noise(17 << 20, 9));
  WriteFile(source / "links/first.txt", Text(30000, 77));
  fs::create_directories(source / "other");
  // Two names for one inode in different folders; the restored pair must share an inode again.
  ASSERT_EQ(link((source / "links/first.txt").c_str(), (source / "other/second.txt").c_str()), 0);
  ASSERT_EQ(symlink("first.txt", (source / "links/to-first").c_str()), 0);
  const std::string sparse = source / "holes/sparse.bin";
  WriteFile(sparse, "");
  ASSERT_EQ(truncate(sparse.c_str(), 8 << 20), 0);
  {
    // Opening for both reading and writing keeps the 8 MiB length; out alone would truncate the
    // file. The write leaves a hole on each side of the data, and the closing brace flushes it
    // before the backup.
    std::fstream out(sparse, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(3 << 20);
    out << Text(70000, 3);
  }
  struct Kind {
    const char* name;
    const char16_t* password;
    bool split;
  };
  for (const Kind& kind : {Kind{"compressed", u"", false}, Kind{"compressed and encrypted", u"pw", false},
                           Kind{"compressed and encrypted, split", u"pw", true}}) {
    SCOPED_TRACE(kind.name);
    fs::remove_all(destination.path());
    fs::create_directories(destination.path());
    fs::remove_all(restored.path());
    ASSERT_EQ(Backup(70, true, kind.password, kind.split), 0);
    const std::string alone = restored / "alone", workers = restored / "workers";
    RestoreHost alone_calls, worker_calls;
    ASSERT_EQ(RestoreWith(0, alone, alone_calls), 0);
    // Read before the second restore, whose log is then the last one.
    const std::vector<LogRow> alone_log = LastJobLog();
    ASSERT_EQ(RestoreWith(kWorkers, workers, worker_calls), 0);
    const std::vector<LogRow> worker_log = LastJobLog();

    const Manifest expected = TakeManifest(source.path());
    ExpectSameTree(expected, TakeManifest(SourceBelow(alone)));
    ExpectSameTree(expected, TakeManifest(SourceBelow(workers)));
    EXPECT_EQ(ItemRows(worker_log, workers), ItemRows(alone_log, alone));
    EXPECT_EQ(worker_calls.Count(1, 5), alone_calls.Count(1, 5)) << "one progress report per chunk";
    EXPECT_EQ(worker_calls.Count(1, 2), 0) << "nothing skipped";
    for (const std::string& root : {alone, workers}) {
      const std::string tree = SourceBelow(root);
      // A manifest records neither inodes nor holes, so hard links and sparse files need these
      // checks of their own.
      EXPECT_EQ(InodeOf(tree + "/links/first.txt"), InodeOf(tree + "/other/second.txt")) << root;
      EXPECT_EQ(Extents(tree + "/holes/sparse.bin"), Extents(sparse)) << root;
      EXPECT_TRUE(TemporaryCopiesBelow(root).empty());
    }
  }
}

TEST_F(RestoreWorkersTest, DamageInOneItemAmongManyFailsOnlyThatItem) {
  SmallFiles(60);
  struct Case {
    const char* name;
    const char16_t* password;
    int64_t at;  // from the start of the item's portion, or from its end when negative
    size_t count;
  };
  // An 0xFF byte at the start sets both block type bits of the first deflate block, which is the
  // reserved type 11. The second case overwrites the last 32 bytes of the portion.
  const Case cases[] = {{"compressed, a block type no inflater takes", u"", 0, 1},
                        {"compressed and encrypted, the last blocks", u"pw", -32, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(destination.path());
    fs::create_directories(destination.path());
    ASSERT_EQ(Backup(71, true, c.password, false), 0);
    std::list<BKCatalogEntry> rows = Selection();
    const BKCatalogEntry* victim = nullptr;
    for (const BKCatalogEntry& row : rows) {
      // The index makes the base name unique, so the folder need not be compared. The pointer
      // stays valid because the list is not changed afterwards.
      if (row.name == u"f30.txt") victim = &row;
    }
    ASSERT_NE(victim, nullptr);
    {
      // For an offset of 1000 and a stored size of 500, -32 gives position 1468, and the 32 bytes
      // end exactly at the portion's end.
      const int64_t at = c.at >= 0 ? victim->offset + c.at : victim->offset + victim->comp_size + c.at;
      std::fstream piece(PiecesIn(destination.path()).at(0), std::ios::in | std::ios::out | std::ios::binary);
      piece.seekp(at);
      piece.write(std::string(c.count, '\xFF').data(), static_cast<std::streamsize>(c.count));
    }
    std::map<int, std::vector<LogRow>> logs;
    for (int workers : {0, kWorkers}) {
      SCOPED_TRACE(workers);
      const std::string root = restored / std::to_string(workers);
      RestoreHost calls;
      // A damaged item does not fail the job: the result is still 0, and the damage shows only in
      // the skip report and the log.
      ASSERT_EQ(RestoreWith(workers, root, calls), 0);
      logs[workers] = LastJobLog();
      const std::string tree = SourceBelow(root);
      const std::string target = tree + "/many/0/f30.txt";
      EXPECT_FALSE(Exists(target)) << "nothing of the damaged item is left";
      int skipped = 0;
      for (const HostCall& call : calls.calls) {
        if (call.kind == 1 && call.code == 2) {
          ++skipped;
          EXPECT_EQ(call.error, 23);
          EXPECT_EQ(call.text1, WindowsForm(target));
        }
      }
      EXPECT_EQ(skipped, 1);
      bool logged = false;
      for (const LogRow& row : logs[workers]) {
        logged |= row.error_code == 23 && row.level == 2 &&
                  row.msg.starts_with(WindowsForm(target) + u": damaged data in ");
      }
      EXPECT_TRUE(logged);
      for (int i = 0; i < 60; ++i) {
        if (i == 30) continue;
        const std::string name = "/many/" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt";
        // The name begins with a slash to follow the tree's path; it is dropped for the join with
        // the source folder.
        EXPECT_EQ(ReadFile(tree + name), ReadFile(source / name.substr(1))) << name;
      }
      EXPECT_TRUE(TemporaryCopiesBelow(root).empty());
    }
    EXPECT_EQ(ItemRows(logs[kWorkers], restored / std::to_string(kWorkers)),
              ItemRows(logs[0], restored / "0"));
  }
}

// Every file under its own name below `tree` is whole: the same bytes as
// its source.
void ExpectOnlyWholeFiles(const std::string& tree, const std::string& source_root) {
  // A restore stopped early may not have made the tree, which passes. Files that are absent are
  // not reported, only present ones that differ.
  if (!fs::exists(tree)) return;
  for (const auto& item : fs::recursive_directory_iterator(tree)) {
    if (!item.is_regular_file()) continue;
    const std::string relative = fs::relative(item.path(), tree).string();
    EXPECT_EQ(ReadFile(item.path()), ReadFile(source_root + "/" + relative)) << relative;
  }
}

TEST_F(RestoreWorkersTest, ACancelPartWayLeavesNoTemporaryCopyAndOnlyWholeFiles) {
  SmallFiles(400);
  ASSERT_EQ(Backup(72, true, u"pw", false), 0);
  for (int cancel_at : {1, 40, 250}) {
    SCOPED_TRACE(cancel_at);
    const std::string root = restored / std::to_string(cancel_at);
    RestoreHost calls;
    int progress = 0;
    calls.answer = [&](const HostCall& call) {
      // The counter moves only on progress reports, and the equality gives the cancel answer once.
      // A restore with fewer reports than cancel_at would finish uncancelled and fail the check of
      // its result.
      return call.kind == 1 && call.code == 5 && ++progress == cancel_at ? kCancelAnswer : 0;
    };
    EXPECT_EQ(RestoreWith(kWorkers, root, calls), kCancelAnswer);
    EXPECT_TRUE(LogHas(LastJobLog(), u"User Canceled."));
    EXPECT_EQ(calls.calls.back().error, kCancelAnswer);
    EXPECT_TRUE(TemporaryCopiesBelow(root).empty());
    ExpectOnlyWholeFiles(SourceBelow(root), source.path());
  }
}

TEST_F(RestoreWorkersTest, ADestinationThatFillsLeavesNoTemporaryCopyAndOnlyWholeFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  SmallFiles(200);
  // These files alone hold 4,000,000 bytes, more than the 2,097,152 of the file system, so the
  // restore cannot fit.
  for (int i = 0; i < 40; ++i) WriteFile(source / ("noise/n" + std::to_string(i)), Noise(100000, i));
  ASSERT_EQ(Backup(73, true, u"", false), 0);
  const std::string root = restored / "small";
  fs::create_directories(root);
  // Mounted over the still empty root before the restore starts, so that everything restored lands
  // on the small file system.
  kestrun_test::ScopedTmpfs tmpfs(root, "size=2m");
  ASSERT_TRUE(tmpfs.ok()) << tmpfs.error();
  RestoreHost calls;
  const int32_t result = RestoreWith(kWorkers, root, calls);
  EXPECT_NE(result, 0);
  const std::vector<LogRow> log = LastJobLog();
  EXPECT_TRUE(LogHas(log, u"Write file error."));
  // The exact code is left open, but the log's last row must carry the one the restore returned.
  EXPECT_EQ(log.back().error_code, result);
  EXPECT_TRUE(TemporaryCopiesBelow(root).empty());
  ExpectOnlyWholeFiles(SourceBelow(root), source.path());
}

}  // namespace

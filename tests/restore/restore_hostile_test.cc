// Restores from hostile catalogs, pieces and destinations: links, hard
// links, FIFOs and files planted where items go, rows edited to leave their
// place or to read outside their piece, stored bytes flipped. Every case
// walks the whole stage (the restore root's parent) before and after: only
// the root may change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/text.h"
#include "platform/paths.h"
#include "tests/restore/restore_fixture.h"

namespace fs = std::filesystem;

namespace {

// Later tests rely on inner.txt being exactly 20000 bytes. The time of "dir" is set after its
// contents are written, since each new entry moves it. It can be called again to rebuild a tree
// that a test has changed.
void SmallTree(const kestrun_test::TempFolder& source) {
  WriteFile(source / "top.txt", "top level\n");
  WriteFile(source / "dir/inner.txt", std::string(20000, 'i'));
  WriteFile(source / "dir/more.txt", "more");
  fs::create_directories(source / "dir/empty");
  SetModifyTime(source / "top.txt", 1500000000);
  SetModifyTime(source / "dir", 1500014400);
}

// Returns the first match or null. The pointer leads into the caller's list, so an edit through it
// changes what Restore is given, and it stays valid while that row is in the list.
BKCatalogEntry* RowNamed(std::list<BKCatalogEntry>& rows, const std::u16string& name) {
  for (BKCatalogEntry& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Reported skipped (kind 1, code 2) with `error` for `path`.
bool Reported(const RestoreHost& calls, const std::string& path, int32_t error) {
  for (const HostCall& call : calls.calls) {
    // All four must hold in one call: a skip of another item, or of this one with another error,
    // does not count.
    if (call.kind == 1 && call.code == 2 && call.error == error && call.text1 == WindowsForm(path)) return true;
  }
  return false;
}

// Names left in a folder that look like a restore's temporary copies.
std::vector<std::string> TemporaryFilesBelow(const std::string& folder) {
  std::vector<std::string> found;
  // The directory iterator throws on a missing folder, so that case is answered first with an
  // empty list.
  if (!fs::exists(folder)) return found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.path().filename().string().starts_with(".kestrun-")) found.push_back(item.path());
  }
  return found;
}

// Uses lstat, so a link is named as a link whatever it points to. "file" is the fallback for the
// types not tested here, and "missing" covers any failed lstat.
std::string Kind(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISCHR(st.st_mode)) return "device";
  return "file";
}

// The restore root and what lies beside it: `stage` holds "root" and
// "outside". Outside() is the manifest of the stage without the root.
struct Stage {
  explicit Stage(const kestrun_test::TempFolder& folder) : stage(folder.path()) {
    fs::create_directories(root());
    fs::create_directories(outside());
    WriteFile(outside() + "/victim.txt", "precious");
    // A fixed mode and an old time let the manifest show a chmod or a touch as well as a changed
    // content.
    fs::permissions(outside() + "/victim.txt", fs::perms(0640));
    SetModifyTime(outside() + "/victim.txt", 1400000000);
  }
  std::string root() const { return stage + "/root"; }
  std::string outside() const { return stage + "/outside"; }
  Manifest Outside() const {
    Manifest all = TakeManifest(stage);
    Manifest out;
    for (auto& [path, entry] : all) {
      // The slash in the prefix matters: a stray "root2" beside the root stays in the manifest and
      // would be noticed.
      if (path != "root" && !path.starts_with("root/")) out[path] = entry;
    }
    return out;
  }
  std::string stage;
};

struct RestoreHostileTest : RestoreFixture {
  void SetUp() override {
    SmallTree(source);
    // One uncompressed backup without a password, in job 61, serves every test of this fixture. If
    // it fails, the test body does not run.
    ASSERT_EQ(Backup(61, false, u"", false), 0);
  }
};

// Puts a link to the outside folder where a restore expects a real folder. Mode 3 may replace the
// link when it stands in the place of "dir", which is itself an item. A link further up the path
// is kept even in mode 3, and the items behind it are reported as skipped. The job returns 0
// either way.
TEST_F(RestoreHostileTest, LinkedFoldersOnTheWayNeverSendItemsOutside) {
  struct Case {
    const char* what;
    uint32_t mode;
    bool below_root;   // else to the items' own places (the source tree)
    const char* link;  // relative to the target tree: the component made a link
  } cases[] = {
      {"folder of the items, mode 0", 0, true, "dir"},
      {"folder of the items, mode 3", 3, true, "dir"},
      {"first folder below the root", 3, true, ""},
      {"own place, mode 0", 0, false, "dir"},
      {"own place, mode 3", 3, false, "dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kestrun_test::TempFolder folder{"kestrun-stage"};
    Stage stage(folder);
    std::string tree = c.below_root ? SourceBelow(stage.root()) : source.path();
    std::string link_at;
    if (std::string(c.link).empty()) {
      // The first component below the root ("tmp") is the link.
      link_at = stage.root() + "/" + (++fs::path(source.path()).begin())->string();
    } else {
      // When items go to their own place the real folder is still there, and symlink fails on a
      // name in use.
      if (!c.below_root) fs::remove_all(tree + "/" + c.link);
      fs::create_directories(tree);
      link_at = tree + "/" + c.link;
    }
    ASSERT_EQ(symlink(stage.outside().c_str(), link_at.c_str()), 0) << link_at;
    const Manifest before = stage.Outside();
    std::list<BKCatalogEntry> rows = Selection();
    RestoreHost calls;
    EXPECT_EQ(Restore(c.below_root ? stage.root() : std::string(), c.mode, rows, calls), 0);
    ExpectSameTree(before, stage.Outside());
    EXPECT_TRUE(TemporaryFilesBelow(stage.stage).empty());
    if (c.mode == 3 && std::string(c.link) == "dir") {
      // The link itself is replaced by the folder, and the items go in.
      EXPECT_EQ(Kind(tree + "/dir"), "folder");
      EXPECT_EQ(ReadFile(tree + "/dir/more.txt"), "more");
    } else {
      EXPECT_EQ(Kind(link_at), "link");
      EXPECT_GT(calls.Count(1, 2), 0);
    }
    // Removes a link without following it, so the outside folder survives; after a mode 3
    // replacement it removes the real folder and its contents.
    fs::remove_all(link_at);
    // These cases work on the source tree itself, so it is rebuilt before the next one. The backup
    // lies in the destination and needs no new run.
    if (!c.below_root) {
      fs::remove_all(source / "dir");
      SmallTree(source);
    }
  }
}

// Each planted entry takes the name of top.txt. Mode 3 must put a new file in its place, while
// mode 0 must leave it alone and restore beside it as "top(1).txt". Both count as success, so no
// skip is reported.
TEST_F(RestoreHostileTest, WhatStandsWhereAFileGoesIsNeverWrittenThrough) {
  struct Planted {
    const char* what;
    std::function<void(const Stage&, const std::string&)> plant;
  };
  // Each entry exposes a different way of writing through. Writing to the links or the hard link
  // would change victim.txt, the dangling link would make created.txt appear outside, and opening
  // the FIFO for writing could block, as it has no reader.
  const Planted planted[] = {
      {"link to a file outside",
       [](const Stage& s, const std::string& at) { ASSERT_EQ(symlink((s.outside() + "/victim.txt").c_str(), at.c_str()), 0); }},
      {"hard link to a file outside",
       [](const Stage& s, const std::string& at) { ASSERT_EQ(link((s.outside() + "/victim.txt").c_str(), at.c_str()), 0); }},
      {"dangling link",
       [](const Stage& s, const std::string& at) { ASSERT_EQ(symlink((s.outside() + "/created.txt").c_str(), at.c_str()), 0); }},
      {"FIFO", [](const Stage&, const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"link to /dev/null", [](const Stage&, const std::string& at) { ASSERT_EQ(symlink("/dev/null", at.c_str()), 0); }},
  };
  for (const Planted& p : planted) {
    for (uint32_t mode : {3u, 0u}) {
      SCOPED_TRACE(std::string(p.what) + ", mode " + std::to_string(mode));
      kestrun_test::TempFolder folder{"kestrun-stage"};
      Stage stage(folder);
      const std::string tree = SourceBelow(stage.root());
      fs::create_directories(tree);
      p.plant(stage, tree + "/top.txt");
      const std::string planted_kind = Kind(tree + "/top.txt");
      // Taken after planting, so that only the restore's own effects are compared.
      const Manifest before = stage.Outside();
      std::list<BKCatalogEntry> rows = Selection();
      RestoreHost calls;
      EXPECT_EQ(Restore(stage.root(), mode, rows, calls), 0);
      ExpectSameTree(before, stage.Outside());
      // The device lies beyond the stage, where the manifest cannot see it, so it is checked by
      // itself.
      EXPECT_EQ(Kind("/dev/null"), "device");
      if (mode == 3) {
        // The entry is replaced by the item: a new file of its own.
        EXPECT_EQ(Kind(tree + "/top.txt"), "file");
        EXPECT_EQ(ReadFile(tree + "/top.txt"), "top level\n");
        // A count of 1 shows a new file. Had the hard link been written in place, the content
        // would match too, but the count would be 2.
        EXPECT_EQ(fs::hard_link_count(tree + "/top.txt"), 1u);
      } else {
        EXPECT_EQ(Kind(tree + "/top.txt"), planted_kind);
        EXPECT_EQ(ReadFile(tree + "/top(1).txt"), "top level\n");
      }
      EXPECT_EQ(calls.Count(1, 2), 0);
      EXPECT_TRUE(TemporaryFilesBelow(stage.stage).empty());
    }
  }
}

// Puts a plain file where the row for "dir" needs a folder. Of the modes tried, just mode 3 swaps
// it for the folder; the others keep the file and report error 80 for it.
TEST_F(RestoreHostileTest, AFolderRowOverAFileLeavesTheFileAsItWas) {
  for (uint32_t mode : {0u, 1u, 2u, 7u, 3u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    kestrun_test::TempFolder folder{"kestrun-stage"};
    Stage stage(folder);
    const std::string tree = SourceBelow(stage.root());
    fs::create_directories(tree);
    WriteFile(tree + "/dir", "a file where the folder goes");
    // An unusual mode and an old time make it visible if the folder's own attributes are applied
    // to the file.
    fs::permissions(tree + "/dir", fs::perms(0604));
    SetModifyTime(tree + "/dir", 1300000000);
    const Manifest file_before = TakeManifest(tree);
    const Manifest before = stage.Outside();
    std::list<BKCatalogEntry> rows = Selection();
    RestoreHost calls;
    EXPECT_EQ(Restore(stage.root(), mode, rows, calls), 0);
    ExpectSameTree(before, stage.Outside());
    if (mode == 3) {
      EXPECT_EQ(Kind(tree + "/dir"), "folder");
      EXPECT_EQ(ReadFile(tree + "/dir/more.txt"), "more");
    } else {
      Manifest after = TakeManifest(tree);
      EXPECT_TRUE(after.at("dir") == file_before.at("dir")) << "content, mode and time kept";
      EXPECT_TRUE(Reported(calls, tree + "/dir", 80));
      // The refused folder must not stop the rows beside it.
      EXPECT_EQ(ReadFile(tree + "/top.txt"), "top level\n");
    }
  }
}

// Gives the row of top.txt a hostile path and restores in mode 3, both below a root and to the
// items' own places. The row must be skipped with a warning while the job still returns 0.
TEST_F(RestoreHostileTest, HostileRowPathsAreRefusedRowByRow) {
  const std::u16string source_form = WindowsForm(source.path());
  // Built by count, because a literal holding just a NUL would convert to an empty string.
  const std::u16string nul(1, u'\0');
  // substr(3) drops the drive letter, colon and backslash, which leaves a path relative to the
  // drive's current folder. CON and AUX are reserved device names on Windows, with or without an
  // extension.
  struct Case {
    const char* what;
    std::u16string path;
  } cases[] = {
      {"drive without a backslash", u"C:" + source_form.substr(3) + u"\\escape.txt"},
      {"NUL after dots", source_form + u"\\dir\\.." + nul + u"\\..\\escape.txt"},
      {"NUL inside a name", source_form + u"\\top.txt" + nul + u"tail"},
      {"device name", source_form + u"\\CON"},
      {"device name with an extension", source_form + u"\\dir\\aux.txt"},
      {"dots in '/' form", source_form + u"/dir/../../escape.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool below_root : {true, false}) {
      kestrun_test::TempFolder folder{"kestrun-stage"};
      Stage stage(folder);
      // Read anew in each pass, so an edited path does not carry over.
      std::list<BKCatalogEntry> rows = Selection();
      BKCatalogEntry* top = RowNamed(rows, u"top.txt");
      ASSERT_NE(top, nullptr);
      // Only the path changes; the row's name stays "top.txt".
      top->path = c.path;
      const Manifest before = stage.Outside();
      RestoreHost calls;
      EXPECT_EQ(Restore(below_root ? stage.root() : std::string(), 3, rows, calls), 0);
      ExpectSameTree(before, stage.Outside());
      EXPECT_EQ(calls.Count(1, 2), 1) << "the hostile row alone is reported";
      bool logged = false;
      // This compares the full length, embedded NUL included. The callback's text is copied only
      // up to its first NUL, so it could not show the whole path.
      for (const LogRow& row : LastJobLog()) logged |= row.level == 2 && row.error_code == 123 && row.msg == c.path;
      EXPECT_TRUE(logged) << "warning with the row's path";
      if (below_root) {
        // Checked only below a root, because in the source tree the file exists without any
        // restore.
        EXPECT_EQ(ReadFile(SourceBelow(stage.root()) + "/dir/more.txt"), "more");
      }
    }
  }
}

// Overwrites the first `count` stored bytes of `row`'s portion with their
// complement.
void FlipStoredBytes(const BKCatalogEntry& row, int count) {
  std::string piece;
  // The row names its piece by a Windows path, which has to be turned into a Linux one before it
  // can be opened. A failure ends this helper but not the calling test.
  ASSERT_EQ(WindowsPathToLinux(row.belong, &piece), 0u);
  std::fstream file(piece, std::ios::in | std::ios::out | std::ios::binary);
  for (int i = 0; i < count; ++i) {
    // Positions start at the middle of the portion and lie 7 bytes apart: with 20000 stored bytes
    // and a count of 3 they are 10000, 10007 and 10014 past the offset. `count` must be small
    // enough to stay inside the portion, or the next item's bytes are changed.
    const int64_t at = row.offset + row.comp_size / 2 + i * 7;
    file.seekg(at);
    char byte = 0;
    file.read(&byte, 1);
    // The complement differs from every byte value, so the flip is a real change. A second call
    // with the same arguments would undo it.
    byte = static_cast<char>(~byte);
    // Reading moved the position on by one, and a file stream needs a seek between a read and a
    // write.
    file.seekp(at);
    file.write(&byte, 1);
  }
}

// Damages inner.txt once and restores it in two modes. The job returns 0, but the item must be
// reported with error 23, its target must not be created or replaced, and the other files must
// arrive.
TEST_F(RestoreHostileTest, FlippedStoredBytesAreNeverASuccess) {
  std::list<BKCatalogEntry> rows = Selection();
  const BKCatalogEntry* inner = RowNamed(rows, u"inner.txt");
  ASSERT_NE(inner, nullptr);
  FlipStoredBytes(*inner, 3);
  for (uint32_t mode : {0u, 3u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    kestrun_test::TempFolder folder{"kestrun-stage"};
    Stage stage(folder);
    const std::string tree = SourceBelow(stage.root());
    // An existing file the damaged item would replace stays as it was.
    fs::create_directories(tree + "/dir");
    WriteFile(tree + "/dir/inner.txt", "the copy already there");
    RestoreHost calls;
    // Restore takes its rows by mutable reference, so each mode gets its own copy and `inner`
    // keeps pointing into the untouched list.
    std::list<BKCatalogEntry> copy = rows;
    EXPECT_EQ(Restore(stage.root(), mode, copy, calls), 0);
    EXPECT_EQ(ReadFile(tree + "/dir/inner.txt"), "the copy already there");
    EXPECT_FALSE(Exists(tree + "/dir/inner(1).txt"));
    EXPECT_EQ(ReadFile(tree + "/dir/more.txt"), "more");
    // The report names the place the item was meant for. In mode 0 that is the free name
    // "inner(1).txt", since "inner.txt" is taken.
    const std::string target = tree + (mode == 3 ? "/dir/inner.txt" : "/dir/inner(1).txt");
    EXPECT_TRUE(Reported(calls, target, 23));
    bool logged = false;
    for (const LogRow& row : LastJobLog()) {
      // A find result of 0 means the message starts with the target; the piece may be named
      // anywhere in it.
      logged |= row.level == 2 && row.error_code == 23 && row.msg.find(WindowsForm(target)) == 0 &&
                row.msg.find(inner->belong) != std::u16string::npos;
    }
    EXPECT_TRUE(logged) << "warning naming the item, its piece and offset";
    EXPECT_TRUE(TemporaryFilesBelow(stage.stage).empty());
  }
}

// A cancel under mode 3 must not cost the user the old file, so the existing copy may give way
// only once the new content is complete.
TEST_F(RestoreHostileTest, ACancelInTheMiddleLeavesTheExistingFile) {
  kestrun_test::TempFolder folder{"kestrun-stage"};
  Stage stage(folder);
  const std::string tree = SourceBelow(stage.root());
  fs::create_directories(tree + "/dir");
  WriteFile(tree + "/dir/inner.txt", "the copy already there");
  std::list<BKCatalogEntry> rows = Selection();
  RestoreHost calls;
  // Cancel at the first progress report after inner.txt is opened.
  bool opened = false;
  calls.answer = [&](const HostCall& call) {
    if (call.kind == 0 && call.code == 5 && call.text1 == WindowsForm(tree + "/dir/inner.txt")) opened = true;
    // Before the file is opened each call gets 0, so earlier progress reports do not cancel. The
    // 55 given here is also the value Restore must return.
    return opened && call.kind == 1 && call.code == 5 ? 55 : 0;
  };
  EXPECT_EQ(Restore(stage.root(), 3, rows, calls), 55);
  // Shows that the cancel was tied to inner.txt; without it a restore that failed with 55 for
  // another reason could pass.
  EXPECT_TRUE(opened);
  EXPECT_EQ(ReadFile(tree + "/dir/inner.txt"), "the copy already there");
  EXPECT_TRUE(TemporaryFilesBelow(stage.stage).empty());
}

// Backs up a file that carries the encryption marker and restores it twice: first with a different
// key folder, where only that item may fail, then with the keys used for the backup, where the
// whole tree must come back equal.
TEST_F(RestoreFixture, EncryptedMarkedFilesAreSealedInsideTheSetForTheirAccount) {
  // The line is 55 bytes long, so the loop stops after 5455 copies, at 300025 bytes.
  std::string secret;
  while (secret.size() < 300000) secret += "the secret line that must never be stored in the clear\n";
  AddEncryptedFile("sealed/secret.txt", secret);
  WriteFile(source / "plain.txt", "plain");
  // Taken before the backup, as the reference for the last comparison.
  const Manifest original = TakeManifest(source.path());
  ASSERT_EQ(Backup(63, false, u"pw", false), 0);
  for (const std::string& piece : PiecesIn(destination.path())) {
    // Reads every piece raw and looks for the start of the repeated line, so a single copy left in
    // the clear fails the test.
    EXPECT_EQ(ReadFile(piece).find("the secret line"), std::string::npos) << piece;
  }
  // Another account cannot unseal the item: it is reported failed, nothing
  // of it is left, the rest is restored.
  {
    kestrun_test::TempFolder other_keys{"kestrun-keys"};
    // Declared after the folder it uses and so destroyed before it. It ends with this block, and
    // the second restore below depends on that.
    kestrun_test::ScopedKeyHome other(other_keys.path());
    std::list<BKCatalogEntry> rows = Selection();
    RestoreHost calls;
    EXPECT_EQ(Restore(restored.path(), 0, rows, calls), 0);
    const std::string out = SourceBelow(restored.path());
    // The file must be named in a report with error 13, so that its absence is not silent.
    EXPECT_TRUE(Reported(calls, out + "/sealed/secret.txt", 13));
    EXPECT_FALSE(Exists(out + "/sealed/secret.txt"));
    EXPECT_EQ(ReadFile(out + "/plain.txt"), "plain");
    EXPECT_TRUE(TemporaryFilesBelow(restored.path()).empty());
  }
  kestrun_test::TempFolder again{"kestrun-rout4"};
  std::list<BKCatalogEntry> rows = Selection();
  RestoreHost calls;
  EXPECT_EQ(Restore(again.path(), 0, rows, calls), 0);
  ExpectSameTree(original, TakeManifest(SourceBelow(again.path())));
}

// Swaps the second piece for a copy of the first, so the name is right and the content is not. The
// restore must notice this and ask the host. Given the real piece it completes, and when the host
// declines it ends with 97.
TEST_F(RestoreFixture, AWrongPieceUnderTheRightNameIsNeverRead) {
  BuildTree();
  const Manifest original = TakeManifest(source.path());
  ASSERT_EQ(Backup(62, false, u"", true), 0);
  const std::vector<std::string> pieces = PiecesIn(destination.path());
  // The swap needs a second piece, which the split backup of the large files has to provide.
  ASSERT_GE(pieces.size(), 2u);
  // The set's second piece goes elsewhere; a copy of its first piece takes
  // its name and place.
  kestrun_test::TempFolder moved{"kestrun-moved"};
  const std::string name = fs::path(pieces[1]).filename();
  // The move comes first because copy_file throws if its target exists.
  fs::rename(pieces[1], moved / name);
  fs::copy_file(pieces[0], pieces[1]);
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "the host names the real piece" : "the host declines");
    kestrun_test::TempFolder out{"kestrun-rout3"};
    std::list<BKCatalogEntry> rows = Selection();
    RestoreHost calls;
    std::vector<std::u16string> asked;
    // Records each question and answers it. An empty string makes the callback return 1, which
    // declines.
    calls.piece_answer = [&](const std::u16string& text) {
      asked.push_back(text);
      return answered ? WindowsForm(moved / name) : std::u16string();
    };
    const int32_t result = Restore(out.path(), 0, rows, calls);
    ASSERT_FALSE(asked.empty());
    // Only the first question is pinned down; it has to name the place of the swapped piece.
    EXPECT_EQ(asked.front(), WindowsForm(pieces[1])) << "the wrong piece is refused, and the question asked";
    if (answered) {
      EXPECT_EQ(result, 0);
      ExpectSameTree(original, TakeManifest(SourceBelow(out.path())));
    } else {
      EXPECT_EQ(result, 97);
    }
  }
}

}  // namespace

// Rewrites every "FILE" entry of `piece` as a writer that keeps no CRC does:
// no CRC-kept flag, no CRC, CRC-present 0. The entries lie after the data
// area, which ends where the last stored portion of `rows` ends.
void KeepNoCrcs(const std::string& piece, const std::list<BKCatalogEntry>& rows) {
  // Byte positions within one 130-byte entry. The CRC takes bytes 118 to 121, and the CRC-present
  // field takes the last four, 126 to 129.
  constexpr size_t kBlockSize = 130, kCrcAt = 118, kFlagsAt = 122, kCrcPresentAt = 126;
  constexpr uint8_t kCrcKeptFlag = 0x20;
  int64_t data_end = 0;
  // Row offsets count within their own piece, so this end is right only for a set that consists of
  // one piece.
  for (const BKCatalogEntry& row : rows) data_end = std::max(data_end, row.offset + row.comp_size);
  std::string bytes = ReadFile(piece);
  int cleared = 0;
  // Starting behind the data keeps a "FILE" inside stored content from being taken for an entry.
  // Stepping a whole entry on after each hit does the same for one inside an entry's own fields.
  for (size_t at = bytes.find("FILE", static_cast<size_t>(data_end)); at != std::string::npos;
       at = bytes.find("FILE", at + kBlockSize)) {
    ASSERT_LE(at + kBlockSize, bytes.size());
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + kCrcAt), 4, '\0');
    // Clears one bit and keeps the others: 0x21 becomes 0x01.
    bytes[at + kFlagsAt] = static_cast<char>(bytes[at + kFlagsAt] & ~kCrcKeptFlag);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + kCrcPresentAt), 4, '\0');
    ++cleared;
  }
  WriteFile(piece, bytes);
  const PieceTrailerView trailer = ReadPieceTrailer(piece);
  ASSERT_TRUE(trailer.ok);
  // Reading the trailer back guards the search by signature: a missed entry or a stray hit makes
  // the counts differ.
  ASSERT_EQ(static_cast<size_t>(cleared), trailer.entries.size());
  for (const TrailerEntry& entry : trailer.entries) ASSERT_EQ(entry.flags & kCrcKeptFlag, 0u);
}

// The source tree without one of its entries: what a restore that fails
// only that item brings back.
Manifest TreeWithout(const std::string& root, const std::string& relative) {
  Manifest tree = TakeManifest(root);
  // Only the item's own entry goes. Its folder stays in the reference, so what the manifest holds
  // about that folder must still match after the failed item.
  tree.erase(relative);
  return tree;
}

// A failed item of a set without CRCs: reported with its path, piece and
// offset, nothing of it left, the rest of the tree restored.
void ExpectOnlyItemFailed(const RestoreFixture& fixture, const RestoreHost& calls,
                          const std::string& root, const std::string& target,
                          const BKCatalogEntry& row) {
  EXPECT_TRUE(Reported(calls, target, 23));
  // Together with the check above, this leaves no room for a second skipped item.
  EXPECT_EQ(calls.Count(1, 2), 1) << "the damaged item alone is reported";
  bool logged = false;
  for (const LogRow& log_row : fixture.LastJobLog()) {
    // One row has to satisfy every condition, so details spread over several warnings do not pass.
    logged |= log_row.level == 2 && log_row.error_code == 23 &&
              log_row.msg.find(WindowsForm(target)) == 0 &&
              log_row.msg.find(row.belong) != std::u16string::npos &&
              log_row.msg.find(u"offset " + Utf8ToUtf16(std::to_string(row.offset))) != std::u16string::npos;
  }
  EXPECT_TRUE(logged) << "warning naming the item, its piece and offset";
  EXPECT_TRUE(TemporaryFilesBelow(root).empty());
}

// With the CRCs removed, a damaged stream can be noticed only while it is inflated. Both modes
// must then fail that one item and bring back the rest.
TEST_F(RestoreFixture, AStreamThatDoesNotInflateFailsOnlyItsItemWithoutACrc) {
  SmallTree(source);
  const Manifest rest = TreeWithout(source.path(), "dir/inner.txt");
  ASSERT_EQ(Backup(62, true, u"", false), 0);
  std::list<BKCatalogEntry> rows = Selection();
  const std::string piece = PiecesIn(destination.path()).at(0);
  // Must succeed first: with a CRC still kept, the test could pass through the checksum and prove
  // nothing about inflating.
  KeepNoCrcs(piece, rows);
  const BKCatalogEntry* inner = RowNamed(rows, u"inner.txt");
  ASSERT_NE(inner, nullptr);
  {
    // A final deflate block of the reserved type: no inflater takes it.
    std::fstream file(piece, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(inner->offset);
    // Deflate reads bits from the low end: the first 1 marks a final block, and the next two, both
    // 1, give type 3, which is reserved.
    file.put('\xFF');
  }
  for (uint32_t mode : {0u, 3u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    kestrun_test::TempFolder folder{"kestrun-stage"};
    Stage stage(folder);
    const std::string tree = SourceBelow(stage.root());
    if (mode == 3) WriteFile(tree + "/dir/inner.txt", "the copy already there");
    RestoreHost calls;
    std::list<BKCatalogEntry> copy = rows;
    EXPECT_EQ(Restore(stage.root(), mode, copy, calls), 0) << "the job goes on";
    ExpectOnlyItemFailed(*this, calls, stage.stage, tree + "/dir/inner.txt", *inner);
    Manifest restored_tree = TakeManifest(tree);
    if (mode == 3) {
      EXPECT_EQ(ReadFile(tree + "/dir/inner.txt"), "the copy already there");
      // The old copy was planted by the test, so it is taken out and one reference serves both
      // modes.
      restored_tree.erase("dir/inner.txt");
    }
    ExpectSameTree(rest, restored_tree);
  }
}

// Without a CRC, the size in the row is what the decoded length can be held against. The check
// works in one direction only, and the cases cover both sides of it, for plain and compressed
// sets.
TEST_F(RestoreFixture, ContentOfAnotherLengthThanItsRowFailsOnlyItsItemWithoutACrc) {
  SmallTree(source);
  const Manifest rest = TreeWithout(source.path(), "dir/inner.txt");
  for (bool compress : {false, true}) {
    // Empties the destination between rounds, so that the catalog and the first piece belong to
    // the current backup.
    fs::remove_all(destination.path());
    fs::create_directories(destination.path());
    ASSERT_EQ(Backup(compress ? 63 : 64, compress, u"", false), 0);
    const std::list<BKCatalogEntry> rows = Selection();
    KeepNoCrcs(PiecesIn(destination.path()).at(0), rows);
    // A row that says more than the stream holds is damage; one that says
    // less is a file that grew between the listing and its read, restored
    // whole.
    const struct {
      // Against 20000 real bytes, the rows claim 20001 and 40000, which fail, then 19999 and 0,
      // which succeed. Even a claimed size of 0 must bring back all 20000 bytes.
      int64_t change;
      bool fails;
    } cases[] = {{1, true}, {20000, true}, {-1, false}, {-20000, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE((compress ? "compressed, size " : "plain, size ") + std::to_string(c.change));
      std::list<BKCatalogEntry> copy = rows;
      BKCatalogEntry* inner = RowNamed(copy, u"inner.txt");
      ASSERT_NE(inner, nullptr);
      ASSERT_EQ(inner->size, 20000);
      inner->size += c.change;  // the stream now decodes to another length than the row says
      kestrun_test::TempFolder folder{"kestrun-stage"};
      Stage stage(folder);
      const std::string tree = SourceBelow(stage.root());
      RestoreHost calls;
      EXPECT_EQ(Restore(stage.root(), 0, copy, calls), 0) << "the job goes on";
      if (c.fails) {
        // `inner` points into the edited copy, but only its size was changed, so its piece and
        // offset still match the warning.
        ExpectOnlyItemFailed(*this, calls, stage.stage, tree + "/dir/inner.txt", *inner);
        EXPECT_FALSE(Exists(tree + "/dir/inner.txt"));
        ExpectSameTree(rest, TakeManifest(tree));
      } else {
        // Compares with the source as it stands, so the file must have its full length and not the
        // shorter one from the row.
        ExpectSameTree(TakeManifest(source.path()), TakeManifest(tree));
      }
    }
  }
}

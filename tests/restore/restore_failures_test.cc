// Restores that meet conflicts, moved pieces and bad input, and what every
// restore leaves in the job log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/paths.h"
#include "platform/text.h"
#include "tests/restore/restore_fixture.h"

namespace fs = std::filesystem;

namespace {

// A small tree: enough for several rows per piece, quick to back up.
void SmallTree(const kestrun_test::TempFolder& source) {
  WriteFile(source / "top.txt", "top level\n");
  WriteFile(source / "dir/inner.txt", std::string(20000, 'i'));
  WriteFile(source / "dir/more.txt", "more");
  fs::create_directories(source / "dir/empty");
  SetModifyTime(source / "top.txt", 1500000000);
  SetModifyTime(source / "dir/inner.txt", 1500003600);
  SetModifyTime(source / "dir/more.txt", 1500007200);
  SetModifyTime(source / "dir/empty", 1500010800);
  // The folder comes last, because creating entries in it changes its modify time. ConflictModes
  // relies on this very value, 1500014400, to make an existing folder look unchanged.
  SetModifyTime(source / "dir", 1500014400);
}

// Returns the first match, or null. The pointer leads into the caller's list, so a change through
// it alters the row that is restored, and it stays valid until that row is erased.
BKCatalogEntry* RowNamed(std::list<BKCatalogEntry>& rows, const std::u16string& name) {
  for (BKCatalogEntry& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

uint32_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool LogHasAt(const std::vector<LogRow>& rows, const std::u16string& message, int32_t code,
              int32_t level) {
  for (const LogRow& row : rows) {
    if (row.msg == message && row.error_code == code && row.level == level) return true;
  }
  return false;
}

// Overwrites `count` bytes at `at` (from the end when negative) with `fill`.
void Damage(const std::string& path, int64_t at, size_t count, char fill) {
  // in together with out opens the file without truncating it, so only the chosen bytes change.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (at < 0) {
    // With at = -142 and a file of 1000 bytes, writing starts at byte 858.
    file.seekp(at, std::ios::end);
  } else {
    file.seekp(at, std::ios::beg);
  }
  file.write(std::string(count, fill).data(), static_cast<std::streamsize>(count));
}

TEST_F(RestoreFixture, EveryRestoreIsJob40000WithItsStartAndEndRows) {
  SmallTree(source);
  ASSERT_EQ(Backup(21, true, u"", false), 0);
  std::list<BKCatalogEntry> rows = Selection();
  RestoreHost calls;
  ASSERT_EQ(Restore(restored.path(), 0, rows, calls), 0);

  std::vector<LogRow> log = LastJobLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front().msg, u"Job (id = 0) started.");
  EXPECT_EQ(log.front().level, 0);
  EXPECT_EQ(log.back().msg, u"Job (id = 0) end.");
  EXPECT_EQ(log.back().level, 1);
  EXPECT_EQ(log.back().error_code, 0);
  for (const LogRow& row : log) {
    // The rows carry job 40000 although their text says id = 0; a restore is told apart in the log
    // by the column, not by the message.
    EXPECT_EQ(row.job_id, 40000) << Utf8(row.msg);
    EXPECT_EQ(row.type, 1) << Utf8(row.msg);
  }
  for (uint64_t id : calls.job_ids) EXPECT_EQ(id, 40000u);
  ASSERT_FALSE(calls.calls.empty());
  EXPECT_EQ(calls.calls.front().kind, 1);
  EXPECT_EQ(calls.calls.front().code, 3);
  EXPECT_EQ(calls.calls.back().kind, 1);
  EXPECT_EQ(calls.calls.back().code, 0);
  EXPECT_EQ(calls.calls.back().percentage, 100u);
  // Each opened target was announced with its path.
  EXPECT_GE(calls.Count(0, 5), 5);
  EXPECT_EQ(ReadFile(SourceBelow(restored.path()) + "/top.txt"), "top level\n");
}

TEST_F(RestoreFixture, ConflictModes) {
  SmallTree(source);
  ASSERT_EQ(Backup(22, false, u"", false), 0);
  const std::string out = SourceBelow(restored.path());
  {
    std::list<BKCatalogEntry> rows = Selection();
    RestoreHost calls;
    // This first restore fills the empty place, so that each case below meets files and a folder
    // that already exist.
    ASSERT_EQ(Restore(restored.path(), 0, rows, calls), 0);
  }
  struct Case {
    uint32_t mode;
    bool folder_time_moved;   // the existing folder's time differs from the row's
    const char* new_file;     // where top.txt's second copy goes; null: overwritten
    bool folder_restored;     // the existing folder was opened (its mode comes back)
  };
  // The order matters: copies from earlier cases stay, so the number in the name grows by one per
  // case, while the overwriting first case adds none. Mode 1 leaves the folder alone whether or
  // not its time differs, mode 2 opens it only when the time differs, and the rows for modes 3, 0
  // and 9 expect it opened.
  const Case cases[] = {
      {3, false, nullptr, true},
      {1, false, "top(1).txt", false},
      {1, true, "top(2).txt", false},
      {2, false, "top(3).txt", false},
      {2, true, "top(4).txt", true},
      {0, false, "top(5).txt", true},
      {9, true, "top(6).txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    WriteFile(out + "/top.txt", "changed since");
    chmod((out + "/dir").c_str(), 0700);
    SetModifyTime(out + "/dir", c.folder_time_moved ? 1600000000 : 1500014400);
    std::list<BKCatalogEntry> rows = Selection();
    RestoreHost calls;
    ASSERT_EQ(Restore(restored.path(), c.mode, rows, calls), 0);
    if (c.new_file == nullptr) {
      EXPECT_EQ(ReadFile(out + "/top.txt"), "top level\n");
    } else {
      EXPECT_EQ(ReadFile(out + "/top.txt"), "changed since");
      EXPECT_EQ(ReadFile(out + "/" + c.new_file), "top level\n");
      // Turns top(1).txt into more(1).txt: the file in the folder gets the same number, as it met
      // a conflict in the same cases.
      EXPECT_EQ(ReadFile(out + "/dir/" + std::string(c.new_file).replace(0, 3, "more")), "more");
    }
    // The folder was set to 0700 above; finding that mode afterwards shows that the restore left
    // the folder alone.
    EXPECT_EQ(ModeOf(out + "/dir"), c.folder_restored ? ModeOf(source / "dir") : 0700u);
  }
}

TEST_F(RestoreFixture, MovedPiecesAreFoundThroughOneAnswer) {
  BuildTree();
  const Manifest original = TakeManifest(source.path());
  ASSERT_EQ(Backup(23, true, u"", true), 0);
  kestrun_test::TempFolder moved{"kestrun-moved"};
  // Only the pieces move. The catalog stays in the destination, and its rows go on naming the old
  // places, so the restore does not find the pieces there.
  for (const std::string& piece : PiecesIn(destination.path())) {
    fs::rename(piece, moved / fs::path(piece).filename().string());
  }
  ASSERT_GE(PiecesIn(moved.path()).size(), 2u);

  std::list<BKCatalogEntry> rows = Selection();
  RestoreHost calls;
  std::u16string asked;
  calls.piece_answer = [&](const std::u16string& text) {
    asked = text;
    // substr keeps the backslash it finds: C:\old\x.KBF gives \x.KBF, which is put behind the new
    // folder.
    size_t slash = text.find_last_of(u'\\');
    return WindowsForm(moved.path()) + text.substr(slash);
  };
  ASSERT_EQ(Restore(restored.path(), 0, rows, calls), 0);
  EXPECT_EQ(calls.Count(2, 5), 1) << "later pieces are found in the remembered folder";
  EXPECT_NE(asked.find(WindowsForm(destination.path())), std::u16string::npos);
  ExpectSameTree(original, TakeManifest(SourceBelow(restored.path())));

  // The locator's folder is searched before anyone is asked.
  kestrun_test::TempFolder second{"kestrun-rout2"};
  // The fresh rows still name the old folder, so with no question asked the pieces must be reached
  // through the locator.
  std::list<BKCatalogEntry> again = Selection();
  RestoreHost quiet;
  ASSERT_EQ(Restore(second.path(), 0, again, quiet, moved / "File and Folder Backup_1.KBF"), 0);
  EXPECT_EQ(quiet.Count(2, 5), 0);
  ExpectSameTree(original, TakeManifest(SourceBelow(second.path())));
}

TEST_F(RestoreFixture, LinuxFormAnswersAndLocatorsAreRememberedToo) {
  BuildTree();
  const Manifest original = TakeManifest(source.path());
  ASSERT_EQ(Backup(35, true, u"", true), 0);
  kestrun_test::TempFolder moved{"kestrun-moved"};
  for (const std::string& piece : PiecesIn(destination.path())) {
    fs::rename(piece, moved / fs::path(piece).filename().string());
  }
  ASSERT_GE(PiecesIn(moved.path()).size(), 2u);

  // The host answers with a Linux path: its folder serves the later pieces.
  std::list<BKCatalogEntry> rows = Selection();
  RestoreHost calls;
  calls.piece_answer = [&](const std::u16string& text) {
    // The + 1 drops the backslash, since the folder already ends in a slash; the answer is a plain
    // Linux path.
    const std::u16string name = text.substr(text.find_last_of(u'\\') + 1);
    return Utf8ToUtf16(moved.path() + "/") + name;
  };
  ASSERT_EQ(Restore(restored.path(), 0, rows, calls), 0);
  EXPECT_EQ(calls.Count(2, 5), 1);
  ExpectSameTree(original, TakeManifest(SourceBelow(restored.path())));

  // A locator in Linux form: its folder is searched before anyone is asked.
  kestrun_test::TempFolder second{"kestrun-rout2"};
  std::list<BKCatalogEntry> again = Selection();
  RestoreHost quiet;
  const std::u16string root = WindowsForm(second.path()) + u"\\";
  const std::u16string locator = Utf8ToUtf16(moved / "File and Folder Backup_1.KBF");
  // Calls the job directly so that the locator arrives as the Linux path built above.
  ASSERT_EQ(StartFileRestore(root.c_str(), 0, &again, locator.c_str(), &quiet, &RestoreHost::Callback), 0);
  EXPECT_EQ(quiet.Count(2, 5), 0);
  ExpectSameTree(original, TakeManifest(SourceBelow(second.path())));
}

TEST_F(RestoreFixture, APieceThatIsNowhereAndADeclinedQuestionGive97) {
  SmallTree(source);
  ASSERT_EQ(Backup(24, false, u"", false), 0);
  for (const std::string& piece : PiecesIn(destination.path())) fs::remove(piece);
  // Both passes share the checks of result, log and last call, since a refusal and an empty answer
  // have to end the same way.
  for (bool empty_answer : {false, true}) {
    SCOPED_TRACE(empty_answer ? "answered with nothing" : "declined");
    std::list<BKCatalogEntry> rows = Selection();
    RestoreHost calls;
    if (!empty_answer) calls.piece_answer = nullptr;  // declines
    // An answer of 0 with an empty path names no place: the job must not
    // ask forever.
    auto empty_reply = [](StatusRecord* record, void* user_data, void* reply) -> int32_t {
      if (record->kind == 2) {
        // A terminator in first place makes the reply an empty string, while the 0 returned claims
        // that the question was answered.
        static_cast<char16_t*>(reply)[0] = u'\0';
        return 0;
      }
      // Other calls go to the usual callback, with user_data as its RestoreHost, so they are still
      // recorded. The lambda captures nothing, which lets it pass as a plain function pointer.
      return RestoreHost::Callback(record, user_data, reply);
    };
    std::u16string root = WindowsForm(restored.path()) + u"\\";
    int32_t result = empty_answer
                         ? StartFileRestore(root.c_str(), 0, &rows, u"", &calls, empty_reply)
                         : Restore(restored.path(), 0, rows, calls);
    EXPECT_EQ(result, 97);
    std::vector<LogRow> log = LastJobLog();
    EXPECT_TRUE(LogHas(log, u"User Canceled."));
    EXPECT_EQ(log.back().msg, u"Job (id = 0) end.");
    EXPECT_EQ(log.back().error_code, 97);
    ASSERT_FALSE(calls.calls.empty());
    EXPECT_EQ(calls.calls.back().kind, 1);
    EXPECT_EQ(calls.calls.back().code, 1);
    EXPECT_EQ(calls.calls.back().error, 97);
  }
}

TEST_F(RestoreFixture, DamagedPiecesEndTheJobWith8106) {
  SmallTree(source);
  ASSERT_EQ(Backup(25, true, u"", false), 0);
  const std::string piece = PiecesIn(destination.path()).at(0);
  // Each case damages the piece in place, so this copy is written back before the next one.
  const std::string pristine = ReadFile(piece);
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  // The first case overwrites the tag 142 bytes before the end. The second removes ten bytes,
  // which moves the end, so the same distance no longer meets the tag. The third takes the last
  // SSET in the file, as a search from the front might hit stored data first.
  const Case cases[] = {
      {"end block tag", [&] { Damage(piece, -142, 4, 'X'); }},
      {"cut short", [&] { fs::resize_file(piece, pristine.size() - 10); }},
      {"set block tag", [&] { Damage(piece, static_cast<int64_t>(pristine.rfind("SSET")), 4, 'X'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(piece, pristine);
    c.damage();
    fs::remove_all(restored.path());
    fs::create_directories(restored.path());
    std::list<BKCatalogEntry> rows = Selection();
    RestoreHost calls;
    EXPECT_EQ(Restore(restored.path(), 0, rows, calls), 8106);
    std::vector<LogRow> log = LastJobLog();
    EXPECT_TRUE(LogHasAt(log, u"The format of the file is damaged.", 8106, 3));
    EXPECT_EQ(log.back().error_code, 8106);
    EXPECT_TRUE(fs::is_empty(restored.path())) << "nothing restored from a damaged piece";
  }
  // Shorter than its end block: the trailer cannot even be sought.
  fs::resize_file(piece, 20);
  std::list<BKCatalogEntry> rows = Selection();
  RestoreHost calls;
  // With 20 bytes left there is no position 142 bytes before the end, and the result is 8202
  // instead of 8106.
  EXPECT_EQ(Restore(restored.path(), 0, rows, calls), 8202);
  EXPECT_EQ(LastJobLog().back().error_code, 8202);
}

TEST_F(RestoreFixture, DamageInsideAStoredStreamFailsThatItem) {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) {
    // The numbers jump about, 0, 7919, 5831, and none repeats before i reaches 10007, a prime. The
    // text therefore compresses without shrinking to almost nothing, and the stored stream is long
    // enough to be damaged in the middle.
    text += "line " + std::to_string(i * 7919 % 10007) + " of the victim\n";
  }
  WriteFile(source / "victim.txt", text);
  // Its name sorts after the victim's; its content shows later whether the job went on.
  WriteFile(source / "zz-after.txt", "restored after the victim");
  struct Case {
    const char* name;
    const char16_t* password;
    bool at_start;  // the deflate block header, else the middle of the stream
  };
  const Case cases[] = {{"compressed, block header", u"", true},
                        {"compressed, middle", u"", false},
                        {"compressed and encrypted, middle", u"pw", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the destination leaves the new backup's pieces as the only ones, so piece 0 below
    // is the one just written.
    fs::remove_all(destination.path());
    fs::create_directories(destination.path());
    ASSERT_EQ(Backup(26, true, c.password, false), 0);
    std::list<BKCatalogEntry> rows = Selection();
    const BKCatalogEntry* victim = RowNamed(rows, u"victim.txt");
    ASSERT_NE(victim, nullptr);
    const std::string piece = PiecesIn(destination.path()).at(0);
    if (c.at_start) {
      // A final block of the reserved type: no inflater takes it.
      Damage(piece, victim->offset, 1, '\xFF');
    } else {
      // A long run: decrypted, a short one is random bytes that now and then
      // still inflate; the item's CRC catches those.
      ASSERT_GT(victim->comp_size, 2 * 4096);  // the run stays inside the item's portion
      // The bound above makes this fit: a length of 10000 puts the run at 5000 to 9095 within the
      // item, so the next item's data stays whole.
      Damage(piece, victim->offset + victim->comp_size / 2, 4096, '\x5A');
    }
    fs::remove_all(restored.path());
    RestoreHost calls;
    const int32_t result = Restore(restored.path(), 0, rows, calls);
    std::vector<LogRow> log = LastJobLog();
    const std::string target = SourceBelow(restored.path()) + "/victim.txt";
    // The header case has one outcome. In the middle cases it depends on what the damaged bytes
    // happen to decode to, so two results are accepted.
    if (c.at_start) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(LogHasAt(log, u"Compress data error.", 99, 3));
    } else {
      // Garbage that still inflates may be refused by the stream's writer,
      // which ends the job; otherwise only the item fails.
      EXPECT_TRUE(result == 0 || result == 13) << result;
      if (result == 13) {
        EXPECT_TRUE(LogHas(log, u"Write file error."));
      }
    }
    EXPECT_FALSE(Exists(target)) << "nothing of the damaged item is left";
    // Result 13 ended the job early, so a report on the item and the file after it can be expected
    // only with result 0.
    if (result == 0) {
      bool reported = false;
      for (const HostCall& call : calls.calls) {
        reported |= call.kind == 1 && call.code == 2 && call.error == 23 && call.text1 == WindowsForm(target);
      }
      EXPECT_TRUE(reported);
      EXPECT_EQ(ReadFile(SourceBelow(restored.path()) + "/zz-after.txt"), "restored after the victim");
    }
    EXPECT_EQ(log.back().msg, u"Job (id = 0) end.");
    EXPECT_EQ(log.back().error_code, result);
    EXPECT_EQ(calls.calls.back().error, result);
  }
}

TEST_F(RestoreFixture, StoredLengthsAndOffsetsOutsideTheirPieceFailOnlyThatItem) {
  SmallTree(source);
  ASSERT_EQ(Backup(27, false, u"", false), 0);
  const auto piece_size = static_cast<int64_t>(fs::file_size(PiecesIn(destination.path()).at(0)));
  // Each pair sets a range the piece cannot hold. The first starts 50 bytes before the end and
  // asks for 5000, which is 4950 too many; in the last, 100 + INT64_MAX does not fit in 64 bits,
  // so the end of the range cannot be found by plain addition.
  struct Case {
    const char* what;
    int64_t offset;  // -2: the row's own
    int64_t comp_size;
  } cases[] = {
      {"runs past the piece", piece_size - 50, 5000},
      {"negative stored length", -2, -1},
      {"most negative stored length", -2, INT64_MIN},
      {"negative offset", -1, 10},
      {"offset past the data area", piece_size + 1, 1},
      {"length that wraps the offset", 100, INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::list<BKCatalogEntry> rows = Selection();
    BKCatalogEntry* cut = RowNamed(rows, u"inner.txt");
    ASSERT_NE(cut, nullptr);
    // -2 marks no change because -1 is itself a tested offset.
    if (c.offset != -2) cut->offset = c.offset;
    cut->comp_size = c.comp_size;
    fs::remove_all(restored.path());
    RestoreHost calls;
    EXPECT_EQ(Restore(restored.path(), 0, rows, calls), 0);
    const std::string out = SourceBelow(restored.path());
    EXPECT_EQ(ReadFile(out + "/top.txt"), "top level\n");
    EXPECT_EQ(ReadFile(out + "/dir/more.txt"), "more");
    // Nothing of the damaged item is left, not even under a temporary name.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(out + "/dir")) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"empty", "more.txt"}));
    bool reported = false;
    for (const HostCall& call : calls.calls) {
      if (call.kind == 1 && call.code == 2 && call.error == 8106) reported = true;
    }
    EXPECT_TRUE(reported) << "the damaged row is reported skipped";
    EXPECT_TRUE(LogHasAt(LastJobLog(), u"The format of the file is damaged.", 8106, 3));
  }
}

TEST_F(RestoreFixture, RowPathsThatClimbOutAreRefused) {
  SmallTree(source);
  ASSERT_EQ(Backup(28, false, u"", false), 0);
  // The process number keeps a file left by another run from being taken for an escape.
  const std::string escape_name = "kestrun-escape-" + std::to_string(getpid()) + ".txt";
  std::list<BKCatalogEntry> rows = Selection();
  BKCatalogEntry* top = RowNamed(rows, u"top.txt");
  ASSERT_NE(top, nullptr);
  top->path = u"C:\\..\\..\\..\\..\\..\\..\\" + Utf8ToUtf16(escape_name);
  BKCatalogEntry* more = RowNamed(rows, u"more.txt");
  ASSERT_NE(more, nullptr);
  // With the source at /tmp/s, the three steps up from its folder dir lead to /tmp/s, /tmp and /,
  // so the path begins inside the source and ends at the root.
  more->path = WindowsForm(source.path()) + u"\\dir\\..\\..\\..\\" + Utf8ToUtf16(escape_name);
  // The first pass restores into a folder, the second to the rows' own places. Mode 3 overwrites,
  // so the second pass replaces the source files instead of adding numbered copies.
  for (const std::string& root : {restored.path(), std::string()}) {
    RestoreHost calls;
    std::list<BKCatalogEntry> copy = rows;
    EXPECT_EQ(Restore(root, 3, copy, calls), 0);
    EXPECT_EQ(calls.Count(1, 2), 2) << "both refused rows are reported";
    EXPECT_FALSE(Exists("/" + escape_name));
    EXPECT_FALSE(Exists("/tmp/" + escape_name));
    EXPECT_FALSE(Exists(restored / escape_name));
  }
  EXPECT_EQ(ReadFile(SourceBelow(restored.path()) + "/dir/inner.txt"), std::string(20000, 'i'));
}

TEST_F(RestoreFixture, ADestinationThatCannotBeWrittenSkipsEveryItem) {
  SmallTree(source);
  ASSERT_EQ(Backup(29, false, u"", false), 0);
  // A regular file in the way stops even root, which permission bits would not.
  WriteFile(restored / "blocker", "a file where a folder would have to be");
  std::list<BKCatalogEntry> rows = Selection();
  RestoreHost calls;
  EXPECT_EQ(Restore(restored / "blocker/below", 0, rows, calls), 0);
  int items = 0;
  // Each comparison adds 0 or 1, so this counts files and folders and leaves out other row types.
  for (const BKCatalogEntry& row : rows) items += row.type == kEntryTypeFile || row.type == kEntryTypeFolder;
  EXPECT_EQ(calls.Count(1, 2), items);
  EXPECT_EQ(calls.Count(0, 5), 0) << "no target opened";
  EXPECT_EQ(ReadFile(restored / "blocker"), "a file where a folder would have to be");
  EXPECT_EQ(std::distance(fs::directory_iterator(restored.path()), fs::directory_iterator()), 1);
}

TEST_F(RestoreFixture, EncryptedMarkedFileCutAcrossPiecesComesBackThroughTheRawFeed) {
  WriteFile(source / "before.txt", "before");
  // Noise does not compress, so 5 MiB still have to be cut although the job compresses.
  AddEncryptedFile("sealed/secret.bin", Noise(5 * 1024 * 1024, 11));
  WriteFile(source / "z-after.txt", "after");
  SetModifyTime(source / "before.txt", 1400000000);
  SetModifyTime(source / "z-after.txt", 1400000000);
  const Manifest original = TakeManifest(source.path());
  ASSERT_EQ(Backup(30, true, u"pw", true), 0);
  std::list<BKCatalogEntry> rows = Selection();
  std::set<std::u16string> pieces;
  for (const BKCatalogEntry& row : rows) {
    if (row.name == u"secret.bin") {
      EXPECT_NE(row.attribute & 0x4000u, 0u);
      // A row without stored bytes says nothing about where the stream lies, so its piece does not
      // count.
      if (row.comp_size > 0) pieces.insert(row.belong);
    }
  }
  ASSERT_GE(pieces.size(), 2u) << "the raw stream is cut across pieces";
  RestoreHost calls;
  ASSERT_EQ(Restore(restored.path(), 0, rows, calls), 0);
  ExpectSameTree(original, TakeManifest(SourceBelow(restored.path())));
  EXPECT_EQ(calls.Count(1, 2), 0);
}

TEST_F(RestoreFixture, ADamagedMailStoreFileIsRefusedAndTheJobGoesOn) {
  WriteFile(source / "mail/box.pst", "store bytes");
  WriteFile(source / "after.txt", "after");
  ASSERT_EQ(Backup(31, true, u"", false), 0);
  std::list<BKCatalogEntry> rows = Selection();
  BKCatalogEntry* store = RowNamed(rows, u"box.pst");
  ASSERT_NE(store, nullptr);
  // The backup stored an ordinary file; this edit alone makes the restore treat the row as a mail
  // store, and its content is no valid store.
  store->source_type = 1;
  RestoreHost calls;
  EXPECT_EQ(Restore(restored.path(), 0, rows, calls), 0);
  // The row went to the temp folder for the merge, which refused it; the
  // temporary file is gone and nothing was made at the store's place.
  EXPECT_FALSE(Exists(SourceBelow(restored.path()) + "/mail/box.pst"));
  EXPECT_FALSE(Exists(host.path() + "/temp/box.pst"));
  EXPECT_EQ(ReadFile(SourceBelow(restored.path()) + "/after.txt"), "after");
  std::vector<LogRow> log = LastJobLog();
  EXPECT_TRUE(LogHasAt(log, u"Get catalog from pst failed.", 13, 3));
  EXPECT_TRUE(LogHasAt(log, WindowsForm(host.path() + "/temp/box.pst"), 0, 2));
}

TEST_F(RestoreFixture, AFileWhoseLastPortionIsNotSelectedIsReportedIncomplete) {
  WriteFile(source / "big.bin", Noise(5 * 1024 * 1024, 13));
  WriteFile(source / "small.txt", "small");
  ASSERT_EQ(Backup(32, false, u"", true), 0);
  std::list<BKCatalogEntry> rows = Selection();
  int64_t last_id = -1;
  for (const BKCatalogEntry& row : rows) {
    // A cut file has one row per portion, and a nonzero last_fragment marks the one that ends it.
    if (row.name == u"big.bin" && row.last_fragment != 0) last_id = row.id;
  }
  ASSERT_GE(last_id, 0);
  // Removal goes by id, as the name would take the earlier portions along.
  rows.remove_if([&](const BKCatalogEntry& row) { return row.id == last_id; });
  RestoreHost calls;
  EXPECT_EQ(Restore(restored.path(), 0, rows, calls), 0);
  EXPECT_EQ(ReadFile(SourceBelow(restored.path()) + "/small.txt"), "small");
  EXPECT_EQ(calls.Count(1, 2), 1);
}

TEST_F(RestoreFixture, ARawFeedThatCannotContinueFailsOnlyItsItem) {
  AddEncryptedFile("sealed/secret.bin", Noise(5 * 1024 * 1024, 17));
  WriteFile(source / "plain.txt", "plain");
  ASSERT_EQ(Backup(33, false, u"", true), 0);
  struct Case {
    const char* name;
    // edit gets the first portion with stored bytes and the one after it; both refer into rows, so
    // removing a row ends its reference.
    std::function<void(std::list<BKCatalogEntry>&, BKCatalogEntry& first, BKCatalogEntry& next)> edit;
    bool damaged_log;
  };
  const Case cases[] = {
      {"continuation not selected",
       [](std::list<BKCatalogEntry>& rows, BKCatalogEntry&, BKCatalogEntry& next) {
         // Copied because next dies with its row while remove_if is still comparing.
         const int64_t id = next.id;
         rows.remove_if([id](const BKCatalogEntry& r) { return r.id == id; });
       },
       false},
      {"continuation in the same piece",
       [](std::list<BKCatalogEntry>&, BKCatalogEntry& first, BKCatalogEntry& next) {
         // Two portions in one piece contradict a cut, which lies between pieces.
         next.belong = first.belong;
       },
       false},
      {"continuation's piece damaged",
       [&](std::list<BKCatalogEntry>&, BKCatalogEntry&, BKCatalogEntry& next) {
         const std::string copy = destination / "damaged copy.KBF";
         std::string piece;
         ASSERT_EQ(WindowsPathToLinux(next.belong, &piece), 0u);
         fs::copy_file(piece, copy, fs::copy_options::overwrite_existing);
         // One missing byte is enough to make a piece count as damaged. Working on a copy keeps
         // the real piece whole for the other rows.
         fs::resize_file(copy, fs::file_size(copy) - 1);
         next.belong = WindowsForm(copy);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::list<BKCatalogEntry> rows = Selection();
    BKCatalogEntry* first = nullptr;
    BKCatalogEntry* next = nullptr;
    for (BKCatalogEntry& row : rows) {
      if (row.name != u"secret.bin" || row.comp_size == 0) continue;
      if (first == nullptr) {
        first = &row;
      } else if (next == nullptr || row.id < next->id) {
        // Among the remaining portions the lowest id is taken as the continuation, whatever order
        // the list has.
        next = &row;
      }
    }
    ASSERT_NE(first, nullptr);
    ASSERT_NE(next, nullptr);
    c.edit(rows, *first, *next);
    fs::remove_all(restored.path());
    RestoreHost calls;
    EXPECT_EQ(Restore(restored.path(), 0, rows, calls), 0);
    const std::string out = SourceBelow(restored.path());
    EXPECT_EQ(ReadFile(out + "/plain.txt"), "plain");
    int failed = 0;
    for (const HostCall& call : calls.calls) {
      if (call.kind == 1 && call.code == 2 && call.error == 13) ++failed;
    }
    EXPECT_EQ(failed, 1);
    // Only the damaged piece is logged as such; the other two cases break the chain of rows while
    // the pieces stay intact.
    EXPECT_EQ(LogHas(LastJobLog(), u"The format of the file is damaged."), c.damaged_log);
  }
}

TEST_F(RestoreFixture, AnAgentRowAsksForCredentialsAndEndsWithTheLogonError) {
  SmallTree(source);
  ASSERT_EQ(Backup(34, false, u"", false), 0);
  std::list<BKCatalogEntry> rows = Selection();
  for (BKCatalogEntry& row : rows) {
    // These two fields turn local rows into rows of an agent, so the job has to log on before it
    // can restore.
    row.backup_type = 5;
    row.agent_name = u"127.0.0.1";
  }
  RestoreHost declined;
  // Declines the credentials question, kind 9, and agrees to everything else.
  declined.answer = [](const HostCall& call) { return call.kind == 9 ? 1 : 0; };
  std::list<BKCatalogEntry> copy = rows;
  EXPECT_EQ(Restore(restored.path(), 0, copy, declined), 97);
  EXPECT_EQ(declined.Count(9, 5), 1);

  // No agent listens there (port 1 of loopback): the logon fails with its
  // error.
  host.WriteSettings("[AGENT]\nport=1\n");
  RestoreHost answered;
  EXPECT_EQ(Restore(restored.path(), 0, rows, answered), 1225);  // ERROR_CONNECTION_REFUSED
  // Asked once: the refused connection does not bring the question back.
  EXPECT_EQ(answered.Count(9, 5), 1);
  EXPECT_TRUE(LogHasAt(LastJobLog(), u"Log on agent error.", 1225, 3));
}

}  // namespace

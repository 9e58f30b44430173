/*
 * Runs the whole-file reads and FileReplacement on real files, pipes and links. Each test gets its
 * own temporary folder from SetUp, which TearDown removes with all it holds, and the helpers take
 * names relative to that folder. Write and Read use the standard streams, so contents are prepared
 * and checked without the functions under test. Entries counts what lies in the folder, which
 * shows whether a replacement left its temporary file behind.
 */
#include "base/file_io.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrun-base-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so `pattern` holds the real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  mode_t ModeOf(const std::string& name) const {
    struct stat st;
    // An EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_EQ(stat(Path(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  size_t Entries() const {
    // Counts the top level only: "busy/inside" adds one entry, not two.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_), {}));
  }

  std::string folder_;
};

TEST_F(FileIoTest, ReadsWholeFilesAndPipesButNoFolders) {
  // At 100003 bytes the file is larger than the 65536-byte chunk of ReadUpTo, so the loop has to
  // join at least two reads.
  Write("f", std::string(100000, 'x') + "end");
  std::string bytes = "stale";
  EXPECT_EQ(ReadFileBytes(Path("f"), &bytes), 0);
  EXPECT_EQ(bytes, std::string(100000, 'x') + "end");
  EXPECT_EQ(ReadFileBytes(Path("missing"), &bytes), ENOENT);
  EXPECT_EQ(ReadFileBytes(folder_, &bytes), EISDIR);
  // The descriptor is closed after the error is found, so this checks that CloseWith puts errno
  // back.
  EXPECT_EQ(errno, EISDIR);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "secret\n", 7), 7);
  // With the write end closed the reader meets the end of the pipe after 7 bytes; left open,
  // ReadFileBytes would wait for more.
  close(ends[1]);
  EXPECT_EQ(ReadFileBytes("/proc/self/fd/" + std::to_string(ends[0]), &bytes), 0);
  EXPECT_EQ(bytes, "secret\n");
  close(ends[0]);

  // A named pipe nobody writes to does not hold the reader up.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadFileBytes(Path("fifo"), &bytes), 0);
  EXPECT_EQ(bytes, "");
}

TEST_F(FileIoTest, RegularFileReadsKeepToTheirLimit) {
  // Five bytes pass a limit of exactly 5 and fail one of 4. "stale" in the loop below shows that a
  // failed read empties the buffer as well.
  Write("f", "12345");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    size_t limit;
    int error;
    std::string bytes;
  } cases[] = {
      {"f", 5, 0, "12345"},
      {"f", 4, EFBIG, ""},
      {"missing", 5, ENOENT, ""},
      {"fifo", 5, EACCES, ""},  // never opened in a way that waits
      {"", 5, EACCES, ""},      // the folder itself
  };
  for (const Case& c : cases) {
    std::string bytes = "stale";
    EXPECT_EQ(ReadRegularFileBytes(Path(c.name), c.limit, &bytes), c.error) << c.name << " " << c.limit;
    EXPECT_EQ(bytes, c.bytes) << c.name << " " << c.limit;
  }
}

TEST_F(FileIoTest, ReplacementKeepsOrSetsTheMode) {
  Write("kept", "old");
  // Sets a known mode, since the one ofstream gives depends on the umask. The replacement applies
  // its mode with fchmod, which the umask does not affect.
  ASSERT_EQ(chmod(Path("kept").c_str(), 0640), 0);
  Write("set", "old");
  struct Case {
    std::string name;
    std::optional<mode_t> mode;
    mode_t expected;
  } cases[] = {
      {"kept", std::nullopt, 0640},
      {"set", 0604, 0604},
      {"new", std::nullopt, 0600},
      {"new with mode", 0644, 0644},
  };
  for (const Case& c : cases) {
    FileReplacement replacement(Path(c.name), c.mode);
    ASSERT_EQ(replacement.Write("new " + c.name), 0) << c.name;
    ASSERT_EQ(replacement.Commit(), 0) << c.name;
    EXPECT_EQ(Read(c.name), "new " + c.name);
    EXPECT_EQ(ModeOf(c.name), c.expected) << c.name;
  }
  EXPECT_EQ(Entries(), 4u);  // no temporary file is left
}

TEST_F(FileIoTest, ALinkStaysALinkToTheReplacedFile) {
  Write("target", "old");
  ASSERT_EQ(symlink("target", Path("link").c_str()), 0);
  // The constructor resolves the link, so the link must exist before this line.
  FileReplacement replacement(Path("link"), std::nullopt);
  ASSERT_EQ(replacement.Write("new"), 0);
  ASSERT_EQ(replacement.Commit(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  EXPECT_EQ(Read("target"), "new");
}

TEST_F(FileIoTest, AReplacementNotCommittedLeavesTheFileAsItWas) {
  Write("f", "old");
  {
    // The inner scope makes the destructor run, and remove the temporary file, before the checks
    // that follow it.
    FileReplacement replacement(Path("f"), std::nullopt);
    EXPECT_EQ(replacement.temporary_path().substr(replacement.temporary_path().size() - 6), "XXXXXX");
    ASSERT_EQ(replacement.Write("new"), 0);
    EXPECT_TRUE(std::filesystem::exists(replacement.temporary_path()));
  }
  EXPECT_EQ(Read("f"), "old");
  EXPECT_EQ(Entries(), 1u);

  // A rename that fails (a folder that is not empty is in the way) is
  // reported and cleaned up too.
  std::filesystem::create_directories(Path("busy/inside"));
  {
    FileReplacement replacement(Path("busy"), std::nullopt);
    ASSERT_EQ(replacement.Write("new"), 0);
    // A regular file cannot be renamed over a folder. The failed Commit leaves `made_` set, so the
    // destructor still unlinks the temporary file.
    EXPECT_NE(replacement.Commit(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_directory(Path("busy/inside")));
  // The two entries are "f" from the first half and "busy".
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(FileIoTest, AFolderThatCannotBeWrittenFailsTheWrite) {
  FileReplacement replacement(Path("no/such/folder/f"), std::nullopt);
  // mkostemp finds no folder to create the file in, so `made_` stays false and the destructor has
  // nothing to remove.
  EXPECT_EQ(replacement.Write("new"), ENOENT);
}

}  // namespace

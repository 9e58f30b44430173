/*
 * Runs the checker for a test and prepares what it has to find. One helper turns a catalog into a
 * summary, another turns the summary into searchable text, and two change files on disk, by
 * damaging a byte or adding links. The disk helpers use ASSERT, which ends only the helper, so the
 * calling test goes on.
 */
#include "tests/recovery/recovery_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fstream>

CheckSummary RunCheck(const std::string& catalog, bool read_data, int set) {
  CheckOptions options;
  options.read_data = read_data;
  options.set = set;
  CheckSummary summary;
  std::string error;
  EXPECT_EQ(CheckBackup(WindowsForm(catalog), options, &summary, &error), 0) << error;
  return summary;
}

std::string Describe(const CheckSummary& summary) {
  std::string text;
  for (const CheckProblem& problem : summary.problems) {
    text += "set " + std::to_string(problem.set) + " piece " + Utf8(problem.piece) + " @" +
            std::to_string(problem.offset) + " item " + Utf8(problem.item) + ": " + problem.what +
            "\n";
  }
  return text;
}

void FlipByte(const std::string& path, uint64_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.good()) << path;
  file.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  file.read(&byte, 1);
  // A nonzero mask changes any value: 0x00 becomes 0x5A, and a second flip brings 0x00 back.
  byte = static_cast<char>(byte ^ 0x5A);
  // Reading moved the position on by one, and a file stream needs a seek between reading and
  // writing.
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(&byte, 1);
}

void AddLinksTree(const std::string& source) {
  namespace fs = std::filesystem;
  for (const char* folder : {"links", "special", "linked", "other"}) fs::create_directories(source + "/" + folder);
  WriteFile(source + "/linked/first.txt", kLinkedContent);
  ASSERT_EQ(chmod((source + "/linked/first.txt").c_str(), 0640), 0);
  ASSERT_EQ(link((source + "/linked/first.txt").c_str(), (source + "/other/second.txt").c_str()), 0);
  ASSERT_EQ(symlink("../linked/first.txt", (source + "/links/relative").c_str()), 0);
  ASSERT_EQ(symlink("no/such target", (source + "/links/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((source + "/special/fifo").c_str(), 0640), 0);
  // The umask may cut the mode given to mkfifo, for example 0640 to 0600 under 077; chmod sets it
  // exactly.
  ASSERT_EQ(chmod((source + "/special/fifo").c_str(), 0640), 0);
}

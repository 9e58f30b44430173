// A backup killed halfway (SIGKILL, after the working catalog has committed
// whole batches of rows) leaves the destination's and the kept catalog as
// the last finished backup left them, and the next backup runs normally.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/e2e_support.h"

namespace {

constexpr const char* kCatalogName = "File and Folder Backup.CAL";

void WriteFiles(const std::string& folder, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    WriteFile(folder + "/" + prefix + std::to_string(i) + ".txt", prefix + std::to_string(i));
  }
}

TEST(KilledBackupTest, LeavesTheDestinationCatalogAsItWas) {
  HostFolder host;
  kestrun_test::TempFolder source{"kestrun-src"};
  kestrun_test::TempFolder destination{"kestrun-dst"};
  WriteFiles(source / "first", "a", 20);
  JobOptions job;
  job.sources = {source.path()};
  job.destination = destination.path();
  host.WriteJob(1, job);
  RecordingCallback first;
  ASSERT_EQ(RunBackupJob(1, first), 0);
  const std::string catalog = destination / kCatalogName;
  const std::string destination_before = ReadFile(catalog);
  const std::string kept_before = ReadFile(host.KeptCatalogPath());
  ASSERT_FALSE(destination_before.empty());

  // Enough new items for more than one full batch of catalog rows before
  // the kill (each plain item gives two progress reports).
  const int items = 1600;
  WriteFiles(source / "second", "b", items);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RecordingCallback killed;
    int progress = 0;
    killed.answer = [&progress, items](const HostCall& call) {
      if (call.kind == 0 && call.code == 5 && ++progress == items * 2 - 100) {
        kill(getpid(), SIGKILL);
      }
      return 0;
    };
    RunBackupJob(1, killed);
    _exit(7);  // the job ended before the kill: the test fails below
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(ReadFile(catalog) == destination_before);
  EXPECT_TRUE(ReadFile(host.KeptCatalogPath()) == kept_before);

  RecordingCallback third;
  ASSERT_EQ(RunBackupJob(1, third), 0);
  ExpectPiecesAgreeWithCatalog(destination.path(), catalog);
  std::list<BKCatalogEntry> rows;
  GetAllCatalog(WindowsForm(catalog).c_str(), rows);
  int second_rows = 0;
  for (const BKCatalogEntry& row : rows) {
    if (row.type == kEntryTypeFile && Utf8(row.name).rfind("b", 0) == 0) ++second_rows;
  }
  EXPECT_EQ(second_rows, items);
}

}  // namespace

/*
 * Runs whole jobs through the two exports and checks three views of each: the returned result, the
 * reports the host saw and the rows in the log. Every test has its own host folder, and a job file
 * exists only where the test writes one under Jobs. In these runs report code 3 marks the start, 1
 * an end with an error and 0 a successful end, while kind is 0 for backup and 1 for restore.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "engine/engine_test_support.h"
#include "include/kestrun.h"

TEST(JobExportsTest, BackupWithoutAJobFileEndsWith8201AndOneFinalReport) {
  TempHostFolder host;
  RecordingHost seen;
  EXPECT_EQ(StartFileBackup(5, &seen, &RecordingHost::Callback), 8201);

  // With no job file the backup fails before its start report, so the end report is the only one.
  ASSERT_EQ(seen.reports.size(), 1u);
  const SeenReport& end = seen.reports[0];
  EXPECT_EQ(end.kind, 0);
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(end.percentage, 100u);
  EXPECT_EQ(end.error, 8201);
  EXPECT_EQ(end.system_error, 0);
  EXPECT_EQ(end.job_id, 5u);

  auto rows = ReadLogRows(host.LogPath());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].msg, u"Job (id = 5) started.");
  EXPECT_EQ(rows[0].level, 0);
  EXPECT_EQ(rows[1].level, 3);
  EXPECT_EQ(rows[1].type, 0);
  // The error row's message is the path of the job file that could not be loaded, so only its tail
  // is independent of the temporary folder.
  EXPECT_TRUE(rows[1].msg.ends_with(u"\\Jobs\\5.xml")) << std::string(rows[1].msg.begin(), rows[1].msg.end());
  EXPECT_EQ(rows[2].msg, u"Job (id = 5) end.");
  EXPECT_EQ(rows[2].level, 1);
  EXPECT_EQ(rows[2].error_code, 8201);
  for (const LogRow& r : rows) EXPECT_EQ(r.job_id, 5);
}

TEST(JobExportsTest, ALogThatCannotBeOpenedStillGivesTheHostItsEndReport) {
  TempHostFolder host;
  // A plain file named logs keeps the log folder from being created, which makes opening the log
  // fail.
  FILE* f = fopen((host.path() + "/logs").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  RecordingHost seen;
  EXPECT_EQ(StartFileBackup(1, &seen, &RecordingHost::Callback), 8201);
  ASSERT_EQ(seen.reports.size(), 1u);
  EXPECT_EQ(seen.reports[0].kind, 0);
  EXPECT_EQ(seen.reports[0].code, 1);
  EXPECT_EQ(seen.reports[0].error, 8201);

  RecordingHost restore_seen;
  std::list<BKCatalogEntry> selection;
  EXPECT_EQ(StartFileRestore(u"", 1, &selection, u"", &restore_seen, &RecordingHost::Callback), 8201);
  ASSERT_EQ(restore_seen.reports.size(), 1u);
  EXPECT_EQ(restore_seen.reports[0].kind, 1);
  EXPECT_EQ(restore_seen.reports[0].code, 1);
}

TEST(JobExportsTest, AnswerToTheEndReportChangesNothing) {
  TempHostFolder host;
  RecordingHost seen;
  // The end report is the only call in this run, so 42 answers that one and must not replace 8201.
  seen.answers = {42};
  EXPECT_EQ(StartFileBackup(5, &seen, &RecordingHost::Callback), 8201);
  EXPECT_EQ(ReadLogRows(host.LogPath()).back().error_code, 8201);
}

TEST(JobExportsTest, AJobWithoutADestinationFailsWithoutWritingAnything) {
  TempHostFolder host;
  std::filesystem::create_directories(host.path() + "/Jobs");
  FILE* f = fopen((host.path() + "/Jobs/3.xml").c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Well-formed but empty: the file loads, and the job fails later, on its missing destination.
  fputs("<job/>", f);
  fclose(f);
  RecordingHost seen;
  EXPECT_EQ(StartFileBackup(3, &seen, &RecordingHost::Callback), 8201);
  ASSERT_FALSE(seen.reports.empty());
  EXPECT_EQ(seen.reports.back().code, 1);
  auto rows = ReadLogRows(host.LogPath());
  ASSERT_GE(rows.size(), 2u);
  // The last row is the job's end row, so the reason for the failure stands just before it.
  EXPECT_EQ(rows[rows.size() - 2].msg, u"The job names no destination folder.");
  // Relative names, so these two checks look in the working directory of the test process.
  EXPECT_FALSE(std::filesystem::exists("File and Folder Backup.CAL"));
  EXPECT_FALSE(std::filesystem::exists("File and Folder Backup_1.KBF"));
}

TEST(JobExportsTest, CancellingTheStartReportEndsTheJobWithTheAnswer) {
  TempHostFolder host;
  std::filesystem::create_directories(host.path() + "/Jobs");
  FILE* f = fopen((host.path() + "/Jobs/3.xml").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("<job/>", f);
  fclose(f);
  RecordingHost seen;
  // Answers the start report with 55; the end report is past the list and gets 0.
  seen.answers = {55};
  EXPECT_EQ(StartFileBackup(3, &seen, &RecordingHost::Callback), 55);
  ASSERT_EQ(seen.reports.size(), 2u);
  EXPECT_EQ(seen.reports[0].code, 3);
  EXPECT_EQ(seen.reports[1].code, 1);
  EXPECT_EQ(seen.reports[1].error, 55);
  auto rows = ReadLogRows(host.LogPath());
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[rows.size() - 2].msg, u"User Canceled.");
  EXPECT_EQ(rows[rows.size() - 2].error_code, 55);
  EXPECT_EQ(rows.back().error_code, 55);
}

TEST(JobExportsTest, RestoreRunsAsJob40000WithAnEmptyTitle) {
  TempHostFolder host;
  RecordingHost seen;
  std::list<BKCatalogEntry> selection;
  // An empty selection still makes a complete job: result 0, with one start and one end report.
  EXPECT_EQ(StartFileRestore(u"", 3, &selection, u"", &seen, &RecordingHost::Callback), 0);
  ASSERT_EQ(seen.reports.size(), 2u);
  EXPECT_EQ(seen.reports[0].kind, 1);
  EXPECT_EQ(seen.reports[0].code, 3);
  EXPECT_EQ(seen.reports[1].code, 0);
  for (const SeenReport& r : seen.reports) {
    EXPECT_EQ(r.job_id, 40000u);
    EXPECT_EQ(r.title, u"");
  }
  auto rows = ReadLogRows(host.LogPath());
  ASSERT_EQ(rows.size(), 2u);
  // The message text says 0, while the job_id column and the reports carry 40000.
  EXPECT_EQ(rows.front().msg, u"Job (id = 0) started.");
  EXPECT_EQ(rows.back().msg, u"Job (id = 0) end.");
  for (const LogRow& r : rows) {
    EXPECT_EQ(r.job_id, 40000);
    EXPECT_EQ(r.type, 1);
  }
}

TEST(JobExportsTest, TwoCallsShareNothing) {
  TempHostFolder host;
  RecordingHost first;
  first.answers = {0};
  std::filesystem::create_directories(host.path() + "/Jobs");
  FILE* f = fopen((host.path() + "/Jobs/8.xml").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("<job/>", f);
  fclose(f);
  // The result is not checked, as this run only has to happen before the second one.
  StartFileBackup(8, &first, &RecordingHost::Callback);
  // The second job has no job file: it must not see the first one's title,
  // destination or counters.
  RecordingHost second;
  EXPECT_EQ(StartFileBackup(9, &second, &RecordingHost::Callback), 8201);
  ASSERT_EQ(second.reports.size(), 1u);
  EXPECT_EQ(second.reports[0].title, u"");
  EXPECT_EQ(second.reports[0].text1, u"");
  EXPECT_EQ(second.reports[0].job_id, 9u);
}

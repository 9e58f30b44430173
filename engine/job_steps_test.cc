// The engine-facing steps end to end: job file, job log and settings file
// all in a temporary host folder.
#include "engine/job_steps.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "engine/engine_test_support.h"
#include "engine/job_engine.h"
#include "engine/job_views.h"
#include "job/job_test_support.h"
#include "platform/paths.h"

namespace {

// Gives each test its own temporary host folder and an engine whose job log is already open, with
// the job path set for job 5. The job file itself is not created here, so a test that needs one
// writes it to job_file_ first.
class JobStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(host_.path().empty());
    ASSERT_EQ(engine_.OpenJobLog(), 0);
    engine_.m_Job.m_strJobFilePath = JobFilePathFor(HostFolderText(), 5);
    // The same file as m_strJobFilePath, in Linux form, for the test's own reads and writes.
    job_file_ = host_.path() + "/Jobs/5.xml";
  }
  std::vector<LogRow> Rows() { return ReadLogRows(host_.LogPath()); }

  // Declared before engine_, so it is destroyed after it and outlives the engine that logs into
  // its folder.
  TempHostFolder host_;
  CJobEngine engine_;
  std::string job_file_;
};

TEST_F(JobStepsTest, JobFileIsNamedByTheJobNumberUnderTheHostFolder) {
  EXPECT_EQ(HostFolderText(), LinuxPathToWindows(host_.path()));
  EXPECT_EQ(engine_.m_Job.m_strJobFilePath, LinuxPathToWindows(host_.path()) + u"\\Jobs\\5.xml");
}

TEST_F(JobStepsTest, MissingJobFileIsLoggedWith8201) {
  JobFileReader reader;
  EXPECT_EQ(LoadJobFile(engine_, reader), 8201);
  std::vector<LogRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].msg, engine_.m_Job.m_strJobFilePath);
  // 0x80070002 is the HRESULT form of ERROR_FILE_NOT_FOUND; the cast is needed because the row's
  // field is signed.
  EXPECT_EQ(rows[0].error_code, static_cast<int32_t>(0x80070002u));
  EXPECT_EQ(rows[0].level, 3);
  EXPECT_EQ(rows[0].is_sys, 0);
}

TEST_F(JobStepsTest, ReadAndWriteBackThroughTheEngine) {
  const std::string file =
      "<?xml version=\"1.0\"?>\n<job_def backup_count=\"7\" compression=\"1\">\n"
      "  <destination media_type=\"EXTERNAL_DISK\"><path value=\"D:\\B\"/></destination>\n"
      "  <source><host><filesystem><node path=\"C:\\docs\"><ext "
      "type=\"doc\"/></node></filesystem></host>"
      "</source>\n</job_def>\n";
  WriteBytes(job_file_, file);
  WriteBytes(host_.path() + "/IOrvane.ini", "[SEARCHTYPE]\ndoc=*.doc,*.odt\n");

  JobFileReader reader;
  ASSERT_EQ(LoadJobFile(engine_, reader), 0);
  ASSERT_EQ(ReadJobOptions(engine_, reader), 0);
  // The file records 7, and the engine takes the number of the run now starting, 7 + 1 = 8.
  EXPECT_EQ(engine_.m_Job.m_nRunNumber, 8);
  EXPECT_EQ(engine_.m_Job.m_dwCompression, 49414u);

  std::vector<std::u16string> searched;
  HostReadingSteps steps;
  steps.collect_search_files = [&](const std::u16string& path) {
    searched.push_back(path);
    return 0;
  };
  ASSERT_EQ(ReadJobSources(engine_, reader, steps), 0);
  EXPECT_EQ(searched, std::vector<std::u16string>{u"C:\\docs"});
  EXPECT_EQ(engine_.m_Job.m_IncludeExtensions, (std::vector<std::u16string>{u"*.doc", u"*.odt"}));
  EXPECT_EQ(engine_.m_Job.m_SkippedFolders.size(), 3u);
  // An empty std::function throws when called, so this also shows that no folder is made for this
  // destination.
  ReadDestination(engine_, reader, nullptr);
  EXPECT_EQ(engine_.m_Job.m_strDestinationFolder, u"D:\\B\\");
  EXPECT_EQ(engine_.m_Job.m_nTargetKind, 2);

  std::vector<LogRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].msg, u"doc:(*.doc,*.odt)\r\n");
  EXPECT_EQ(rows[0].error_code, 1);
  EXPECT_EQ(rows[0].level, 3);

  EXPECT_EQ(UpdateBackupCount(engine_), 0);
  std::string expected = file;
  // The first "7" in quotes is the backup_count value. Comparing the whole file afterwards shows
  // that the write-back changes that number and no other byte.
  expected.replace(expected.find("\"7\""), 3, "\"8\"");
  EXPECT_EQ(ReadBytes(job_file_), expected);
}

}  // namespace

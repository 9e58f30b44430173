// What differs between the editions below the job level, checked in both:
// this file is built once against each edition's copy of the edition unit,
// with KESTRUN_EXPECTED_EDITION saying which.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "base/edition.h"
#include "catalog/catalog_store.h"
#include "container/container_blocks.h"
#include "job/job_definition.h"
#include "job/job_file_reader.h"
#include "job/job_reading.h"
#include "platform/paths.h"
#include "tests/support/temp_folder.h"

namespace {

// Compares edition-dependent values with literals picked by kEdition2, which is fixed at compile
// time, so one build checks one edition's numbers. The tests go from the linked edition number
// through the version row of a new catalog and two bytes of the set block to how a job document is
// read. The job tests share kJobXml, which LoadedJob writes to a temporary folder and loads afresh
// for each of them. The schedule test expects the same values in either build.
constexpr bool kEdition2 = KESTRUN_EXPECTED_EDITION == 2;

// A job document with every source kind and a schedule.
constexpr const char* kJobXml = R"(<?xml version="1.0" encoding="utf-8"?>
<job_def name="Photos: daily/2*">
  <source>
    <host>
      <filesystem/>
      <email><email_type type="0"/></email>
      <bookmark><book_mark_type type="1"/></bookmark>
      <windowssetting><windows_setting_type type="0"/></windowssetting>
    </host>
  </source>
  <plan><schedule category="HOURLY" year="2025" month="2" day="3" hour="4" minute="5" second="6"/></plan>
</job_def>
)";

// The folder is declared before the reader, so it is built first and removed last. A failed load
// is reported with EXPECT because gtest's ASSERT macros cannot be used in a constructor; the test
// body then still runs.
struct LoadedJob {
  kestrun_test::TempFolder folder{"kestrun-edition"};
  JobFileReader reader;
  LoadedJob() {
    const std::string path = folder.WriteFile("1.xml", kJobXml);
    EXPECT_TRUE(reader.Load(LinuxPathToWindows(path)));
  }
};

}  // namespace

TEST(EditionValues, TheLinkedEditionIsTheExpectedOne) {
  EXPECT_EQ(edition::Number(), KESTRUN_EXPECTED_EDITION);
}

TEST(EditionValues, ANewCatalogCarriesTheEditionsVersionRow) {
  kestrun_test::TempFolder folder{"kestrun-edition"};
  const std::string path = folder / "new.CAL";
  {
    // The inner scope destroys the store before sqlite3 opens the same file, so the query sees
    // what was left on disk.
    CatalogStore store;
    ASSERT_EQ(store.Open(LinuxPathToWindows(path)), 0);
  }
  sqlite3* db = nullptr;
  // Without the create flag a missing file fails here instead of becoming an empty database.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM version", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // Columns are compared by position, so their order in the table matters: edition 2 expects 0, 2,
  // 0, 0, 39.
  const int expected[5] = {0, kEdition2 ? 2 : 3, 0, 0, kEdition2 ? 39 : 105};
  for (int column = 0; column < 5; ++column) {
    EXPECT_EQ(sqlite3_column_int(statement, column), expected[column]) << "column " << column;
  }
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST(EditionValues, TheSetBlockCarriesTheEditionsConstantBytes) {
  SetBlockImage image{};
  BuildSetBlock(&image, SetBlockFields{});
  EXPECT_EQ(image[118], kEdition2 ? 8 : 7);
  EXPECT_EQ(image[119], kEdition2 ? 9 : 7);
  // Neither edition's reader looks at them: the other edition's block parses.
  image[118] = kEdition2 ? 7 : 8;
  image[119] = kEdition2 ? 7 : 9;
  EXPECT_TRUE(HasTag(image.data(), "SSET"));
  EXPECT_EQ(ParseSetBlock(image).final_piece, 0);
}

TEST(EditionValues, BaseNameComesFromTheJobInEdition2Only) {
  LoadedJob job;
  // In edition 2 the colon, slash and asterisk of "Photos: daily/2*" each become an underscore and
  // the space stays.
  EXPECT_EQ(JobBaseName(job.reader), kEdition2 ? u"Photos_ daily_2_" : u"File and Folder Backup");
}

TEST(EditionValues, Edition2ReadsOnlyFilesystemOutlookAndRemovableSources) {
  LoadedJob job;
  JobDefinition definition;
  const JobLogSink log = [](int32_t, int32_t, JobKind, LogLevel, std::u16string_view) {};
  // The result is 0 in both editions: a source kind that edition 2 does not read is passed over,
  // not refused.
  ASSERT_EQ(ReadJobSources(job.reader, u"C:\\nowhere", HostReadingSteps{}, log, &definition), 0);
  EXPECT_EQ(definition.m_dwCollectMail, kEdition2 ? 0u : 1u);
  // The type number is the index: book_mark_type 1 sets element 1, windows_setting_type 0 sets
  // element 0.
  EXPECT_EQ(definition.m_dwBookmarkFlags[1], kEdition2 ? 0u : 1u);
  EXPECT_EQ(definition.m_dwSettingsFlags[0], kEdition2 ? 0u : 1u);
}

TEST(EditionValues, ScheduleElementAnywhereInTheJob) {
  LoadedJob job;
  JobDefinition definition;
  ReadSchedule(job.reader, &definition);
  EXPECT_EQ(definition.m_nScheduleKind, 6);
  EXPECT_EQ(definition.m_ScheduleTime.wYear, 2025);
  EXPECT_EQ(definition.m_ScheduleTime.wMonth, 2);
  EXPECT_EQ(definition.m_ScheduleTime.wDay, 3);
  EXPECT_EQ(definition.m_ScheduleTime.wHour, 4);
  EXPECT_EQ(definition.m_ScheduleTime.wMinute, 5);
  EXPECT_EQ(definition.m_ScheduleTime.wSecond, 6);
}

/*
 * Checks the log at two levels: JobLog alone on a file in a temporary folder, and CJobEngine
 * writing to the log under the host folder. Rows and schema are read back through separate
 * connections after the log is closed, so the tests see what reached the file. The failure cases
 * put a folder or a plain file where the other kind is needed.
 */
#include "engine/job_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>

#include "engine/engine_test_support.h"
#include "engine/job_engine.h"
#include "engine/job_views.h"
#include "platform/text.h"

namespace {

// The local wall clock now, as 100 ns units since 1601-01-01 of the local
// calendar, computed independently of the library.
int64_t LocalNowAsFileTime() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Shifts UTC seconds by the local offset, scales them to 100 ns units and adds the span from
  // 1601 to 1970. For second 0 at an offset of 3600 this gives 116444772000000000.
  return (static_cast<int64_t>(now) + local.tm_gmtoff) * 10000000LL + 116444736000000000LL;
}

std::vector<std::string> SchemaOf(const std::string& path) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master ORDER BY name", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" +
                  reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace

TEST(JobLogTest, CreatesTheLogTableAndStoresRowsExactly) {
  TempHostFolder host;
  std::string path = host.path() + "/log.XL";
  JobLog log;
  ASSERT_EQ(log.Open(Utf8ToUtf16(path)), 0);
  // The quote would break SQL built by pasting text, the percent signs would show up any
  // formatting of the message, and the last text needs a surrogate pair.
  const std::u16string messages[] = {u"it's 100% done", u"%s %d %%", u"",
                                     u"C:\\x\\y \u00e9\U0001F4C1"};
  int64_t before = LocalNowAsFileTime();
  for (const auto& m : messages) ASSERT_EQ(log.Append(7, 1, 5, 1, 3, m), 0);
  int64_t after = LocalNowAsFileTime();
  ASSERT_EQ(log.Close(), 0);

  auto schema = SchemaOf(path);
  ASSERT_FALSE(schema.empty());
  EXPECT_EQ(schema.front(),
            "I_Orvane_Log|CREATE TABLE I_Orvane_Log (id INTEGER PRIMARY KEY AUTOINCREMENT,"
            "msg VARCHAR(32768),error_code INTEGER,is_sys INTEGER,job_id INTEGER,time INTEGER,"
            "level INTEGER,type INTEGER )");

  auto rows = ReadLogRows(path);
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].msg, messages[i]);
    EXPECT_EQ(rows[i].job_id, 7);
    EXPECT_EQ(rows[i].is_sys, 1);
    EXPECT_EQ(rows[i].error_code, 5);
    EXPECT_EQ(rows[i].type, 1);
    EXPECT_EQ(rows[i].level, 3);
    // Whole seconds of the local clock: allow the second boundaries around.
    EXPECT_GE(rows[i].time, before - 10000000LL);
    EXPECT_LE(rows[i].time, after + 10000000LL);
    if (i > 0) {
      EXPECT_GT(rows[i].id, rows[i - 1].id);
    }
  }
}

TEST(JobLogTest, ReopeningKeepsExistingRows) {
  TempHostFolder host;
  std::string path = host.path() + "/log.XL";
  {
    // The inner scope destroys this log, and its destructor closes the connection before the file
    // is opened again.
    JobLog log;
    ASSERT_EQ(log.Open(Utf8ToUtf16(path)), 0);
    ASSERT_EQ(log.Append(1, 0, 0, 0, 0, u"first"), 0);
  }
  JobLog log;
  ASSERT_EQ(log.Open(Utf8ToUtf16(path)), 0);
  ASSERT_EQ(log.Append(2, 0, 0, 0, 0, u"second"), 0);
  log.Close();
  auto rows = ReadLogRows(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].msg, u"first");
  EXPECT_EQ(rows[1].msg, u"second");
}

TEST(JobLogTest, FailuresAreReportedNotHidden) {
  TempHostFolder host;
  JobLog log;
  // A folder where the database file should be cannot be opened.
  std::filesystem::create_directory(host.path() + "/occupied");
  EXPECT_EQ(log.Open(Utf8ToUtf16(host.path() + "/occupied")), -1);
  EXPECT_NE(log.LastResult(), 0);
  EXPECT_FALSE(log.IsOpen());
  // Rows written while closed fail and are lost.
  EXPECT_EQ(log.Append(1, 0, 0, 0, 0, u"lost"), -1);
  EXPECT_NE(log.LastResult(), 0);
  // Closing when nothing is open counts as success.
  EXPECT_EQ(log.Close(), 0);
}

TEST(JobLogTest, EngineWritesRowsWithItsJobIdIntoTheHostFolderLog) {
  TempHostFolder host;
  CJobEngine engine;
  // Set directly because StartJob is not called here; WriteLog needs only the id and the open log.
  engine.m_nJobId = 40000;
  ASSERT_EQ(engine.OpenJobLog(), 0);
  EXPECT_EQ(engine.WriteLog(0, 0, kJobKindRestore, kLogLevelInfo, u"restore row"), 0);
  engine.m_JobLog.Close();
  // The engine returns the log's SQLite result rather than -1, so the test asks only for non-zero.
  EXPECT_NE(engine.WriteLog(0, 0, kJobKindRestore, kLogLevelInfo, u"lost"), 0);
  auto rows = ReadLogRows(host.LogPath());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].job_id, 40000);
  EXPECT_EQ(rows[0].type, 1);
}

TEST(JobLogTest, OpenJobLogFailsWith8201WhenTheLogFolderCannotBeMade) {
  TempHostFolder host;
  // A plain file where the logs folder belongs.
  FILE* f = fopen((host.path() + "/logs").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  CJobEngine engine;
  // The failed folder creation is not reported by itself; the error comes from opening the
  // database beneath a plain file.
  EXPECT_EQ(engine.OpenJobLog(), 8201);
}

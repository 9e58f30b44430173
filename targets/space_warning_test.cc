/*
 * Tests the rounding to tenths and the one-time free-space warning. Most cases give the volume's
 * free and total bytes through the fault seam, call the check directly and look at the reports the
 * host saw, the log rows and the measured figure. One case reaches the check through the engine's
 * own reports, and one fills a real tmpfs.
 */
#include "targets/space_warning.h"

#include <gtest/gtest.h>

#include "engine/backup_driver.h"
#include "platform/fault_injection.h"
#include "platform/win_error.h"
#include "targets/target_test_support.h"

namespace {

TEST(UsedTenthsTest, RoundsHalfUp) {
  const struct {
    uint64_t used_percent;
    uint32_t tenths;
  } cases[] = {{0, 0},  {4, 0},  {5, 1},  {14, 1},  {15, 2},
               {84, 8}, {85, 9}, {94, 9}, {95, 10}, {100, 10}};
  // With a capacity of 1000, p percent used means 1000 - 10 * p free: for 5 % that is 950 free, 50
  // * 100 / 1000 = 5, and 0 + 1 tenths.
  for (const auto& c : cases)
    EXPECT_EQ(UsedTenths(1000, 1000 - 10 * c.used_percent), c.tenths) << c.used_percent;
  // The percentage is an integer first: 84.99 % is 84 %.
  EXPECT_EQ(UsedTenths(10000, 1501), 8u);
}

class SpaceWarningTest : public ::testing::Test {
 protected:
  SpaceWarningTest() {
    t_.engine.m_Target.m_TargetFile.m_nKind = kTargetLocalFile;
    t_.engine.m_Target.m_strContainerPath = dest_.Windows("Daily_4.KBF");
  }
  std::vector<SeenReport>& reports() { return t_.host.reports; }

  // Declared first, so it outlives the engine and the folder, which are destroyed before it.
  fault_injection::ScopedFaults faults_;
  TargetTestEngine t_;
  TempFolder dest_;
};

TEST_F(SpaceWarningTest, WarnsOnceWithTheUsedTenths) {
  const struct {
    uint64_t free_bytes;
    uint32_t tenths;
  } cases[] = {{160, 8}, {150, 9}};  // 84 % and 85 % of 1000 used
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tenths);
    // A fresh engine for each case, because the given flag of the first would silence the second.
    // Its starting kind must be a watched one, as the case sets none.
    TargetTestEngine t;
    t.engine.m_Target.m_strContainerPath = dest_.Windows("Daily_4.KBF");
    t.engine.m_Target.m_dwlSizeWarning = 300;
    fault_injection::SetFreeSpace(dest_.Windows() + u"\\", c.free_bytes, 1000);
    EXPECT_EQ(CheckSpaceWarning(t.engine.m_Target, t.engine), 0);
    EXPECT_EQ(CheckSpaceWarning(t.engine.m_Target, t.engine), 0);  // once per job
    ASSERT_EQ(t.host.reports.size(), 1u);
    const SeenReport& report = t.host.reports[0];
    EXPECT_EQ(report.kind, 8);
    EXPECT_EQ(report.code, 9);
    EXPECT_EQ(report.percentage, c.tenths);
    EXPECT_EQ(report.text1, t.engine.m_Target.m_strContainerPath);
    EXPECT_EQ(t.engine.m_Target.m_dwlTotalDiskFreeSize, c.free_bytes);
    std::vector<LogRow> rows = t.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msg, u"m_dwlTotalDiskFreeSize:" + Utf8ToUtf16(std::to_string(c.free_bytes)) +
                               u"  m_dwlSizeWarning:300");
    EXPECT_EQ(rows[0].is_sys, 1);
    EXPECT_EQ(rows[0].error_code, 0);
    EXPECT_EQ(rows[0].level, 2);
  }
}

TEST_F(SpaceWarningTest, StaysQuietAboveTheLevelOrWithoutFigures) {
  t_.engine.m_Target.m_dwlSizeWarning = 300;
  // The level itself is still quiet: 300 is not less than 300, but the figure is stored all the
  // same.
  fault_injection::SetFreeSpace(dest_.Windows() + u"\\", 300, 1000);  // not below the level
  CheckSpaceWarning(t_.engine.m_Target, t_.engine);
  EXPECT_EQ(t_.engine.m_Target.m_dwlTotalDiskFreeSize, 300u);
  fault_injection::SetFreeSpace(dest_.Windows() + u"\\", 0, 1000);  // nothing free reads as unknown
  CheckSpaceWarning(t_.engine.m_Target, t_.engine);
  fault_injection::Clear();
  fault_injection::FailCall("GetDiskFreeSpaceExW", dest_.Windows() + u"\\", ERROR_NOT_READY);
  CheckSpaceWarning(t_.engine.m_Target, t_.engine);
  EXPECT_EQ(t_.engine.m_Target.m_dwlTotalDiskFreeSize, 0u);
  fault_injection::Clear();

  // Only disk targets are watched.
  fault_injection::SetFreeSpace(dest_.Windows() + u"\\", 100, 1000);
  // 100 free is well below the level of 300, so the silence here comes from the kind alone.
  for (int32_t kind : {kTargetDiscFile, kTargetOnlineObject, kTargetAgentFile}) {
    t_.engine.m_Target.m_TargetFile.m_nKind = kind;
    CheckSpaceWarning(t_.engine.m_Target, t_.engine);
  }
  EXPECT_TRUE(reports().empty());
  EXPECT_TRUE(t_.Rows().empty());
  EXPECT_FALSE(t_.engine.m_Target.m_bSpaceWarningGiven);

  // The same volume and level now warn, which shows that nothing but the kind held the warning
  // back.
  t_.engine.m_Target.m_TargetFile.m_nKind = kTargetExternalDiskFile;
  CheckSpaceWarning(t_.engine.m_Target, t_.engine);
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(SpaceWarningTest, StatusReportsRunTheCheckOncePerJob) {
  // Hooks the check to the engine's reports. The warning is itself a report, so its own check must
  // find the flag already set; otherwise it would warn again from within.
  WatchDestinationSpace(t_.engine);
  t_.engine.m_Target.m_dwlSizeWarning = 300;
  fault_injection::SetFreeSpace(dest_.Windows() + u"\\", 100, 1000);
  EXPECT_EQ(t_.engine.Report(kReportKindRestore, kReportCodeProgress, 40, 0, 0, nullptr), 0);
  EXPECT_EQ(t_.engine.Report(kReportKindRestore, kReportCodeProgress, 50, 0, 0, nullptr), 0);
  ASSERT_EQ(reports().size(), 3u);
  EXPECT_EQ(reports()[0].kind, 1);
  EXPECT_EQ(reports()[1].kind, 8);  // right after the first report
  // 100 of 1000 free is 90 % used, hence 9 tenths.
  EXPECT_EQ(reports()[1].percentage, 9u);
  EXPECT_EQ(reports()[2].kind, 1);
  EXPECT_EQ(t_.Rows().size(), 1u);
}

TEST_F(SpaceWarningTest, WarnsAboutARealVolumeFillingUp) {
  TmpfsMount tmpfs(20 << 20);  // 5120 pages of 4 KiB
  if (!tmpfs.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
  t_.engine.m_Target.m_strContainerPath = tmpfs.folder().Windows("Daily_4.KBF");
  t_.engine.m_Job.m_dwlFreeSpaceAlert = 8;  // warn once 8 tenths are used
  // Called for its side effect: it derives the warning level from the alert setting. 8 tenths used
  // leaves 2 tenths free, 4194304 bytes or 1024 pages.
  t_.engine.m_Target.m_TargetFile.FreeSpace(TargetJobOf(t_.engine));
  ASSERT_EQ(t_.engine.m_Target.m_dwlSizeWarning, 2 * (20ull << 20) / 10);

  // 1120 of the 5120 pages stay free, above the 1024 of the level.
  WriteWholeFile(tmpfs.folder().Linux("a"), PatternBytes(4000 * 4096));  // 78 % used
  CheckSpaceWarning(t_.engine.m_Target, t_.engine);
  EXPECT_TRUE(reports().empty());
  // 4352 pages are now used and 768 free, below 1024; 85 % rounds up to 9 tenths.
  WriteWholeFile(tmpfs.folder().Linux("b"), PatternBytes(352 * 4096));  // 85 % used
  CheckSpaceWarning(t_.engine.m_Target, t_.engine);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].percentage, 9u);
}

}  // namespace

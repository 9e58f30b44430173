/*
 * Tests the space budget's arithmetic at its limits. Free space is faked through fault injection
 * for the tests of the starting budget, while the tests of later charges set the target's fields
 * directly. Each test then reads back the space left, the reserves and the log rows. The exact
 * boundary values matter most, since the budget uses unsigned numbers and must stop at 0 instead
 * of wrapping.
 */
#include "targets/space_budget.h"

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/win_error.h"
#include "targets/target_test_support.h"

namespace {

// Sets up an engine whose target is a local file in a temporary folder; the free space reported
// for that folder is what StartSpaceBudget sees.
class SpaceBudgetTest : public ::testing::Test {
 protected:
  SpaceBudgetTest() {
    file().m_nKind = kTargetLocalFile;
    t_.engine.m_Target.m_strContainerPath = dest_.Windows("Daily_4.KBF");
  }
  TargetState& target() { return t_.engine.m_Target; }
  TargetFile& file() { return t_.engine.m_Target.m_TargetFile; }
  void ReportFree(uint64_t free_bytes) {
    fault_injection::SetFreeSpace(dest_.Windows() + u"\\", free_bytes, 100ull << 30);
  }

  // Declared first, so it is built before the engine and the folder and destroyed after them.
  fault_injection::ScopedFaults faults_;
  TargetTestEngine t_;
  TempFolder dest_;
};

TEST_F(SpaceBudgetTest, StartNeedsMoreThanTheMargin) {
  // Exactly the margin is still refused, because the first check needs more than 10 MiB.
  ReportFree(10485760);
  EXPECT_EQ(StartSpaceBudget(TargetJobOf(t_.engine), 40), kResultNoSpace);
  std::vector<LogRow> rows = t_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].msg, u"Not enough space.");
  EXPECT_EQ(rows[0].error_code, kResultNoSpace);
  EXPECT_EQ(rows[0].level, 3);

  // Room for the margin but not for the trailer's reserve leaves nothing for
  // data: refused too (a disc, which is replaced when full, is not).
  const uint64_t reserve = 10485760 + 302 + 80;
  // The reserve is 10485760 + 302 + 2 × 40 = 10486142 bytes. The first case passes the margin
  // check and fails the second one, the next equals the reserve and is refused as well, and one
  // byte more leaves 1. `left` is compared only where the start succeeds.
  const struct {
    uint64_t free_bytes;
    int32_t kind;
    int32_t result;
    uint64_t left;
  } cases[] = {
      {10485761, kTargetLocalFile, kResultNoSpace, 0},
      {reserve, kTargetLocalFile, kResultNoSpace, 0},
      {reserve + 1, kTargetLocalFile, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free_bytes);
    ReportFree(c.free_bytes);
    file().m_nKind = c.kind;
    EXPECT_EQ(StartSpaceBudget(TargetJobOf(t_.engine), 40), c.result);
    if (c.result == 0) {
      EXPECT_EQ(target().m_dwlSpaceLeft, c.left);
    } else {
      EXPECT_EQ(t_.Rows().back().msg, u"Not enough space.");
    }
  }
}

TEST_F(SpaceBudgetTest, StartKeepsTheMarginTrailerAndIndexFree) {
  ReportFree(100ull << 20);
  target().m_dwIndexReserve = 500;
  ASSERT_EQ(StartSpaceBudget(TargetJobOf(t_.engine), 40), 0);
  // 104857600 free bytes less the four reserves leave 94370958.
  EXPECT_EQ(target().m_dwlSpaceLeft, (100ull << 20) - 10485760 - 302 - 80 - 500);
}

TEST_F(SpaceBudgetTest, UnmeasurableLocalDestinationIsUnlimitedButAnAgentIsFull) {
  fault_injection::FailCall("GetDiskFreeSpaceExW", dest_.Windows() + u"\\", ERROR_NOT_READY);
  ASSERT_EQ(StartSpaceBudget(TargetJobOf(t_.engine), 10), 0);
  // The reserves are taken from the unlimited value too, so the result lies just below
  // kUnlimitedSpace.
  EXPECT_EQ(target().m_dwlSpaceLeft, kUnlimitedSpace - 10485760 - 302 - 20);

  file().m_nKind = kTargetAgentFile;
  EXPECT_EQ(StartSpaceBudget(TargetJobOf(t_.engine), 10), kResultNoSpace);
  EXPECT_EQ(t_.Rows().back().msg, u"Not enough space.");
}

TEST_F(SpaceBudgetTest, EachEntryReservesItsIndexEntry) {
  target().m_dwlSpaceLeft = 1000;
  ReserveIndexEntry(TargetJobOf(t_.engine), u"notes.txt");  // 116 + 18
  EXPECT_EQ(target().m_dwIndexReserve, 134u);
  EXPECT_EQ(target().m_dwlSpaceLeft, 866u);

  // When the space left is not larger than the entry, it becomes 0 with a warning.
  target().m_dwlSpaceLeft = 134;
  // 134 is not larger than 134, so the warning branch runs. The index reserve still grows, to 268,
  // because the entry will need its place in the trailer anyway.
  ReserveIndexEntry(TargetJobOf(t_.engine), u"notes.txt");
  EXPECT_EQ(target().m_dwIndexReserve, 268u);
  EXPECT_EQ(target().m_dwlSpaceLeft, 0u);
  std::vector<LogRow> rows = t_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].msg, u"Disk space[134] dwTestSize[134] filename[notes.txt]");
  EXPECT_EQ(rows[0].error_code, 0);
  EXPECT_EQ(rows[0].level, 2);
}

TEST_F(SpaceBudgetTest, CatalogGrowthAndStoredFilesAreCharged) {
  target().m_dwlSpaceLeft = 100000;
  target().m_dwlCatalogSize = 8192;
  // Only the growth of 12288 - 8192 = 4096 bytes is charged, which leaves 95904.
  ChargeCatalogGrowth(TargetJobOf(t_.engine), 12288);
  EXPECT_EQ(target().m_dwlSpaceLeft, 100000u - 4096);
  EXPECT_EQ(target().m_dwlCatalogSize, 12288u);
  ChargeCatalogGrowth(TargetJobOf(t_.engine), 12288);  // no growth, nothing charged
  ChargeCatalogGrowth(TargetJobOf(t_.engine), 4096);   // a smaller file is not growth either
  EXPECT_EQ(target().m_dwlSpaceLeft, 100000u - 4096);
  EXPECT_EQ(target().m_dwlCatalogSize, 12288u);

  ChargeStoredFile(TargetJobOf(t_.engine), 50000);
  EXPECT_EQ(target().m_dwlSpaceLeft, 100000u - 4096 - 50000);
  // The growth of 1036288 bytes exceeds the 45904 left, so the result is held at 0.
  ChargeCatalogGrowth(TargetJobOf(t_.engine), 1ull << 20);  // more than is left
  EXPECT_EQ(target().m_dwlSpaceLeft, 0u);
  // Charging a budget that is already 0 must keep it there; a plain unsigned subtraction would
  // give a huge value.
  ChargeStoredFile(TargetJobOf(t_.engine), 10);
  EXPECT_EQ(target().m_dwlSpaceLeft, 0u);
}

}  // namespace

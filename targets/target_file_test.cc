/*
 * Drives one target file through create, write, rename, reopen, seek and read, and checks the
 * return codes, log rows and engine flags that failures leave behind. The calls take their path
 * from the engine's m_strContainerPath, so a test moves to another file or volume by assigning
 * that field before it opens or measures. TargetJobOf(engine()) passes the engine's own state to
 * each call, which is why results can be read back from engine() afterwards. System errors are
 * mostly injected by call name and path; the tmpfs tests use a small real volume instead and skip
 * when it cannot be mounted.
 */
#include "targets/target_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fault_injection.h"
#include "platform/win_error.h"
#include "targets/space_warning.h"
#include "targets/target_test_support.h"

namespace {

class TargetFileTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    file().m_nKind = GetParam();
    file().m_strFileName = u"Daily_4.KBF";
    engine().m_Target.m_strContainerPath = dest_.Windows("Daily_4.KBF");
  }
  CJobEngine& engine() { return t_.engine; }
  TargetFile& file() { return t_.engine.m_Target.m_TargetFile; }

  // Declared first, so it is constructed before the engine and the folder and destroyed after
  // both.
  fault_injection::ScopedFaults faults_;
  TargetTestEngine t_;
  TempFolder dest_;
};

TEST(TargetKindTest, MediaTypesMapToKinds) {
  // Kind 1 is also the fallback: 0 and 42 give 1 just as 1, 2, 4, 8 and 9 do. Only 3, 5, 6 and 7
  // lead elsewhere, to 2, 3, 4 and 5.
  const struct {
    int32_t media_type;
    int32_t kind;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 1}, {5, 3}, {6, 4},
               {7, 5}, {8, 1}, {9, 1}, {0, 1}, {42, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(TargetKindForMediaType(c.media_type), c.kind) << c.media_type;
}

TEST_P(TargetFileTest, WritesRenamesReopensAndReads) {
  ASSERT_EQ(file().CreateForWrite(TargetJobOf(engine())), 0);
  // The pattern repeats every 251 bytes, so the second write starts at value 50000 % 251 = 51, not
  // 0. A lost, repeated or swapped chunk therefore shows in the final comparison.
  const std::vector<uint8_t> data = PatternBytes(70000);
  DWORD written = 0;
  ASSERT_EQ(file().Write(TargetJobOf(engine()), data.data(), 50000, &written), 0);
  EXPECT_EQ(written, 50000u);
  ASSERT_EQ(file().Write(TargetJobOf(engine()), data.data() + 50000, 20000, &written), 0);
  EXPECT_EQ(file().m_dwlFileWritten, 70000u);

  // A piece of the same name left from before is replaced by the rename.
  WriteWholeFile(dest_.Linux("Daily_4_001.KBF"), PatternBytes(10, 7));
  const std::u16string final_name = dest_.Windows("Daily_4_001.KBF");
  EXPECT_EQ(file().Close(TargetJobOf(engine()), &final_name), 0);
  // The count belongs to one piece: Close takes it from 70000 back to 0.
  EXPECT_EQ(file().m_dwlFileWritten, 0u);
  EXPECT_FALSE(file().HasLocalHandle());
  EXPECT_FALSE(std::filesystem::exists(dest_.Linux("Daily_4.KBF")));
  EXPECT_EQ(ReadWholeFile(dest_.Linux("Daily_4_001.KBF")), data);

  // The rename left nothing under the working name, so the path must follow the file before it is
  // opened again.
  engine().m_Target.m_strContainerPath = final_name;
  ASSERT_EQ(file().OpenForRead(TargetJobOf(engine())), 0);
  uint8_t buffer[16] = {};
  DWORD read = 0;
  ASSERT_EQ(file().Seek(TargetJobOf(engine()), 60000, kSeekFromBeginning, true), 0);
  ASSERT_EQ(file().Read(TargetJobOf(engine()), buffer, sizeof buffer, &read), 0);
  ASSERT_EQ(read, sizeof buffer);
  EXPECT_TRUE(std::equal(buffer, buffer + 16, data.begin() + 60000));
  ASSERT_EQ(file().Seek(TargetJobOf(engine()), -142, kSeekFromEnd, true), 0);
  ASSERT_EQ(file().Read(TargetJobOf(engine()), buffer, 1, &read), 0);
  EXPECT_EQ(buffer[0], data[70000 - 142]);
  // The one-byte read moved the position from 69858 to 69859. Skipping 5 more lands on 69864,
  // which is 70000 - 142 + 6.
  ASSERT_EQ(file().Seek(TargetJobOf(engine()), 5, kSeekFromCurrent, true), 0);
  ASSERT_EQ(file().Read(TargetJobOf(engine()), buffer, 1, &read), 0);
  EXPECT_EQ(buffer[0], data[70000 - 142 + 6]);
  file().Release();
  EXPECT_FALSE(file().HasLocalHandle());
  EXPECT_TRUE(t_.Rows().empty());
}

TEST_P(TargetFileTest, CreateReplacesAnExistingFileAndCountsOnlyNewBytes) {
  // Longer than the new content on purpose: without truncation, 4997 old bytes would remain after
  // "abc" and the last comparison would fail.
  WriteWholeFile(dest_.Linux("Daily_4.KBF"), PatternBytes(5000));
  ASSERT_EQ(file().CreateForWrite(TargetJobOf(engine())), 0);
  DWORD written = 0;
  ASSERT_EQ(file().Write(TargetJobOf(engine()), "abc", 3, &written), 0);
  // A write of nothing succeeds and changes nothing.
  ASSERT_EQ(file().Write(TargetJobOf(engine()), "", 0, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(file().m_dwlFileWritten, 3u);
  EXPECT_EQ(file().Close(TargetJobOf(engine()), nullptr), 0);
  EXPECT_EQ(file().Close(TargetJobOf(engine()), nullptr), 0);  // twice is harmless
  EXPECT_EQ(ReadWholeFile(dest_.Linux("Daily_4.KBF")), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_P(TargetFileTest, VanishedDestinationFailsCreateAndOpen) {
  // The folder "gone" is never created, so the error is a missing path rather than a missing file.
  engine().m_Target.m_strContainerPath = dest_.Windows("gone/Daily_4.KBF");
  // Create returns a general result and leaves the system code to the log, while the open below
  // returns the system code itself.
  EXPECT_EQ(file().CreateForWrite(TargetJobOf(engine())), kResultCannotOpen);
  EXPECT_EQ(engine().SystemError(), 1);
  EXPECT_EQ(engine().m_Identity.m_bRunningAsSelf, 1);  // the identity retry switched back
  EXPECT_EQ(file().OpenForRead(TargetJobOf(engine())), static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
  std::vector<LogRow> rows = t_.Rows();
  // Type 0 marks the writing side and 1 the reading side: the create gave row 0, the open gave
  // rows 1 and 2, first the message and then the path.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].msg, u"Create file error.");
  EXPECT_EQ(rows[0].is_sys, 1);
  EXPECT_EQ(rows[0].error_code, static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(rows[0].type, 0);
  EXPECT_EQ(rows[0].level, 3);
  EXPECT_EQ(rows[1].msg, u"Create file error.");
  EXPECT_EQ(rows[1].type, 1);
  EXPECT_EQ(rows[2].msg, engine().m_Target.m_strContainerPath);
  EXPECT_EQ(rows[2].error_code, static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(rows[2].type, 1);
}

TEST_P(TargetFileTest, FailedWritesGiveTheirCodesAndStopTheJob) {
  // The first two errors are folded into kResultDeviceGone and leave the system-error flag at 0;
  // the other two are returned unchanged and set it. The stop request and the log row with the
  // original code are common to all four.
  const struct {
    DWORD error;
    int32_t result;
    int32_t system_error;
  } cases[] = {
      {ERROR_NOT_READY, kResultDeviceGone, 0},
      {ERROR_FILE_NOT_FOUND, kResultDeviceGone, 0},
      {ERROR_DISK_FULL, static_cast<int32_t>(ERROR_DISK_FULL), 1},
      {ERROR_ACCESS_DENIED, static_cast<int32_t>(ERROR_ACCESS_DENIED), 1},
  };
  ASSERT_EQ(file().CreateForWrite(TargetJobOf(engine())), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fault_injection::Clear();
    fault_injection::FailCall("WriteFile", engine().m_Target.m_strContainerPath, c.error);
    // The file stays open from case to case, but the flags must start clear: a stop request left
    // by the previous case would hide one that this write failed to make.
    engine().ResetFlags();
    const uint64_t before = file().m_dwlFileWritten;
    DWORD written = 0;
    EXPECT_EQ(file().Write(TargetJobOf(engine()), "data", 4, &written), c.result);
    EXPECT_EQ(file().m_dwlFileWritten, before + 4);  // counted whatever the outcome
    EXPECT_EQ(engine().StopRequested(), 1);
    EXPECT_EQ(engine().SystemError(), c.system_error);
    LogRow row = t_.Rows().back();
    EXPECT_EQ(row.msg, u"Write file error.");
    EXPECT_EQ(row.is_sys, 1);
    EXPECT_EQ(row.error_code, static_cast<int32_t>(c.error));
    EXPECT_EQ(row.type, 0);
    EXPECT_EQ(row.level, 3);
  }
}

TEST_P(TargetFileTest, FailedSeekAndReadAreLogged) {
  WriteWholeFile(dest_.Linux("Daily_4.KBF"), PatternBytes(100));
  ASSERT_EQ(file().OpenForRead(TargetJobOf(engine())), 0);
  // Set after the open, so that only the later calls fail. The seek fault holds for both seeks
  // below.
  fault_injection::FailCall("SetFilePointerEx", engine().m_Target.m_strContainerPath, ERROR_SEEK);
  fault_injection::FailCall("ReadFile", engine().m_Target.m_strContainerPath, ERROR_READ_FAULT);
  // The last argument only selects the side that is logged, true for reading. The result is the
  // same for both, and ERROR_SEEK itself appears only in the log.
  EXPECT_EQ(file().Seek(TargetJobOf(engine()), 10, kSeekFromBeginning, true),
            kResultSeekOrPieceList);
  EXPECT_EQ(file().Seek(TargetJobOf(engine()), 10, kSeekFromBeginning, false),
            kResultSeekOrPieceList);
  uint8_t buffer[4];
  DWORD read = 0;
  EXPECT_EQ(file().Read(TargetJobOf(engine()), buffer, 4, &read),
            static_cast<int32_t>(ERROR_READ_FAULT));
  std::vector<LogRow> rows = t_.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].msg, u"Seek file error.");
  EXPECT_EQ(rows[0].error_code, static_cast<int32_t>(ERROR_SEEK));
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(rows[1].type, 0);  // the writing side
  EXPECT_EQ(rows[2].msg, u"Read file error.");
  EXPECT_EQ(rows[2].is_sys, 1);
  EXPECT_EQ(rows[2].error_code, static_cast<int32_t>(ERROR_READ_FAULT));
  EXPECT_EQ(rows[2].type, 1);
}

TEST_P(TargetFileTest, FailedRenameKeepsTheWorkingNameAndIsReported) {
  ASSERT_EQ(file().CreateForWrite(TargetJobOf(engine())), 0);
  DWORD written = 0;
  ASSERT_EQ(file().Write(TargetJobOf(engine()), "piece", 5, &written), 0);
  // The fault is tied to the working name, the source of the move.
  fault_injection::FailCall("MoveFileExW", engine().m_Target.m_strContainerPath,
                            ERROR_ACCESS_DENIED);
  const std::u16string final_name = dest_.Windows("Daily_4_001.KBF");
  EXPECT_EQ(file().Close(TargetJobOf(engine()), &final_name),
            static_cast<int32_t>(ERROR_ACCESS_DENIED));
  // The handle is released even though the rename fails, so the piece is left closed under its
  // working name.
  EXPECT_FALSE(file().HasLocalHandle());
  EXPECT_TRUE(std::filesystem::exists(dest_.Linux("Daily_4.KBF")));
  LogRow row = t_.Rows().back();
  EXPECT_EQ(row.msg, u"Rename file error.");
  EXPECT_EQ(row.error_code, static_cast<int32_t>(ERROR_ACCESS_DENIED));
}

TEST_P(TargetFileTest, FreeSpaceMeasuresTheVolumeAndSetsTheWarningLevel) {
  constexpr uint64_t kTotal = 1000ull << 20;
  // The key is the folder with its trailing backslash, because the measurement asks about the
  // container path's folder, not the file.
  fault_injection::SetFreeSpace(dest_.Windows() + u"\\", 300ull << 20, kTotal);
  engine().m_Job.m_dwlFreeSpaceAlert = 3;
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())), 300ull << 20);
  EXPECT_EQ(engine().m_Target.m_dwlTotalDiskFreeSize, kTotal);
  // With an alert of 3, a volume of 1000 MiB gets a warning level of 700 MiB: seven tenths of the
  // capacity, not three.
  EXPECT_EQ(engine().m_Target.m_dwlSizeWarning, 7 * kTotal / 10);

  // Without an alert level the warning level is left alone.
  engine().m_Job.m_dwlFreeSpaceAlert = 0;
  engine().m_Target.m_dwlSizeWarning = 1;
  file().FreeSpace(TargetJobOf(engine()));
  EXPECT_EQ(engine().m_Target.m_dwlSizeWarning, 1u);

  // A destination whose free space cannot be read counts as unlimited.
  fault_injection::FailCall("GetDiskFreeSpaceExW", dest_.Windows() + u"\\", ERROR_NOT_READY);
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())), kUnlimitedSpace);
  // The capacity is cleared as well, so the 1000 MiB from the earlier calls does not linger beside
  // an unlimited result.
  EXPECT_EQ(engine().m_Target.m_dwlTotalDiskFreeSize, 0u);
}

TEST_P(TargetFileTest, FreeSpaceIsTheRealFreeSpaceOfTheVolume) {
  TmpfsMount tmpfs(8 << 20);
  if (!tmpfs.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
  engine().m_Target.m_strContainerPath = tmpfs.folder().Windows("Daily_4.KBF");
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())), 8u << 20);
  EXPECT_EQ(engine().m_Target.m_dwlTotalDiskFreeSize, 8u << 20);
  // 1 MiB fills whole pages, so exactly that much leaves the 8 MiB and the next check can be
  // exact.
  WriteWholeFile(tmpfs.folder().Linux("other"), PatternBytes(1 << 20));
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())), 7u << 20);
}

// Bytes the piece's buffer holds count as taken: the free space a piece
// change measures and the free-space warning see them before they reach the
// volume, and once written out the volume's own figure is used again.
TEST_P(TargetFileTest, FreeSpaceChecksCountBytesHeldForThePiece) {
  constexpr uint64_t kFree = 64ull << 20;
  fault_injection::SetFreeSpace(dest_.Windows() + u"\\", kFree, 1ull << 30);
  ASSERT_EQ(file().CreateForWrite(TargetJobOf(engine())), 0);
  const std::vector<uint8_t> chunk = PatternBytes(1000);
  DWORD written = 0;
  // The injected volume figure stays at 64 MiB throughout, so the 10000 bytes missing below can
  // only come from the held count.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(file().Write(TargetJobOf(engine()), chunk.data(), 1000, &written), 0);
  }
  EXPECT_EQ(file().HeldBytes(), 10000u);
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())), kFree - 10000);

  // Lies between the volume's own figure and the figure less 10000 held bytes, so the warning is
  // given only if held bytes are counted.
  engine().m_Target.m_dwlSizeWarning = kFree - 5000;
  EXPECT_EQ(CheckSpaceWarning(engine().m_Target, engine()), 0);
  EXPECT_TRUE(engine().m_Target.m_bSpaceWarningGiven);
  // The warning check stores free bytes in the field where FreeSpace had put the 1 GiB capacity.
  EXPECT_EQ(engine().m_Target.m_dwlTotalDiskFreeSize, kFree - 10000);

  ASSERT_EQ(file().WriteOutHeld(TargetJobOf(engine())), 0);
  EXPECT_EQ(file().HeldBytes(), 0u);
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())), kFree);
  EXPECT_EQ(file().Close(TargetJobOf(engine()), nullptr), 0);
  EXPECT_EQ(ReadWholeFile(dest_.Linux("Daily_4.KBF")).size(), 10000u);
}

TEST_P(TargetFileTest, AFullRealDestinationFailsTheWrite) {
  TmpfsMount tmpfs(1 << 20);
  if (!tmpfs.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
  engine().m_Target.m_strContainerPath = tmpfs.folder().Windows("Daily_4.KBF");
  ASSERT_EQ(file().CreateForWrite(TargetJobOf(engine())), 0);
  const std::vector<uint8_t> chunk = PatternBytes(256 << 10);
  DWORD written = 0;
  int32_t result = 0;
  // Four chunks of 256 KiB fill the 1 MiB volume, so the fifth has no room. Stopping at the first
  // failure keeps its code in result.
  for (int i = 0; i < 5 && result == 0; ++i)
    result = file().Write(TargetJobOf(engine()), chunk.data(), 256 << 10, &written);
  EXPECT_EQ(result, static_cast<int32_t>(ERROR_DISK_FULL));
  EXPECT_EQ(engine().StopRequested(), 1);
  EXPECT_EQ(engine().SystemError(), 1);
  LogRow row = t_.Rows().back();
  EXPECT_EQ(row.msg, u"Write file error.");
  EXPECT_EQ(row.error_code, static_cast<int32_t>(ERROR_DISK_FULL));
  // tmpfs is a local and is destroyed before the fixture's engine; a handle still open would keep
  // the mount busy.
  file().Close(TargetJobOf(engine()), nullptr);
}

// A kind added here must meet every TEST_P above, including those that inject faults into
// WriteFile, ReadFile and MoveFileExW.
INSTANTIATE_TEST_SUITE_P(LocalAndExternalDisk, TargetFileTest,
                         ::testing::Values(kTargetLocalFile, kTargetExternalDiskFile));

}  // namespace

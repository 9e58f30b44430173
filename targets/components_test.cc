// The disc engine before it is started: every call must fail clearly, and
// every target operation on the disc kind must report the failure with its
// own code and log row, never a success. So must an online-storage object
// that cannot be made.
#include <gtest/gtest.h>

#include "platform/win_error.h"
#include "targets/component_calls.h"
#include "targets/disc_target.h"
#include "targets/online_target.h"
#include "targets/target_file.h"
#include "targets/target_test_support.h"

namespace {

// The log rows and results compared here are int32_t, so the unsigned Win32 codes are cast once.
constexpr int32_t kNotAvailable = static_cast<int32_t>(ERROR_CALL_NOT_IMPLEMENTED);
constexpr int32_t kDiscNotReady = static_cast<int32_t>(ERROR_NOT_READY);

// With no recorders counted, index 0 is already out of range and must give null. Each wrapper has
// to pass the engine's code on unchanged, while the free-space query, which has no code to return,
// reports 0 bytes.
TEST(ComponentsTest, EveryCallFails) {
  // The disc engine has not been started in this process.
  EXPECT_EQ(kilnor::GetDeviceCount(), 0);
  EXPECT_EQ(kilnor::GetDevice(0), nullptr);
  kilnor::KN_DEVICE_TYPE recorder;
  EXPECT_FALSE(kilnor::IsWritableDevice(&recorder));
  uint32_t speed = 7;
  EXPECT_EQ(DiscWriteSpeed(recorder, &speed), kDiscNotReady);
  EXPECT_EQ(DiscCreateBurning(recorder, u"IOrvane", speed, u"C:\\tmp\\"), kDiscNotReady);
  EXPECT_EQ(DiscFreeBytes(recorder), 0u);
  EXPECT_EQ(DiscCreateFile(u"Daily_4.KBF"), kDiscNotReady);
  // Starts at 1 so that the check for 0 below proves that the failed write itself cleared the
  // count.
  DWORD written = 1;
  EXPECT_EQ(DiscWriteSlice("x", 1, &written), kDiscNotReady);
  EXPECT_EQ(written, 0u);

}

// Each test gets a fresh engine and log, picks a target kind with Use, then drives the engine's
// own target file and reads back the rows it logged.
class UnbuiltComponentTargetTest : public ::testing::Test {
 protected:
  // Sets both names because the backends differ in which they use: the disc backend creates by the
  // file name passed to it, the local one opens m_strContainerPath.
  void Use(int32_t kind) {
    file().m_nKind = kind;
    file().m_strFileName = u"Daily_4.KBF";
    t_.engine.m_Target.m_strContainerPath = u"D:\\Backup\\Daily_4.KBF";
  }
  CJobEngine& engine() { return t_.engine; }
  TargetFile& file() { return t_.engine.m_Target.m_TargetFile; }
  // An index past the end gives an empty row, so a missing row shows up as a failed comparison
  // instead of a read outside the vector.
  LogRow Row(size_t index) {
    std::vector<LogRow> rows = t_.Rows();
    return index < rows.size() ? rows[index] : LogRow{};
  }

  TargetTestEngine t_;
};

TEST_F(UnbuiltComponentTargetTest, DiscFileFailsToOpenAndWriteWithoutASession) {
  Use(kTargetDiscFile);
  // Non-zero counters stand for an earlier disc file, so the zero expected after the failed create
  // can only come from the reset.
  SharedDiscWriteCounters() = DiscWriteCounters{5, 5};
  EXPECT_EQ(file().CreateForWrite(TargetJobOf(engine())), kDiscNotReady);
  EXPECT_EQ(SharedDiscWriteCounters().total_written, 0u);  // zeroed whatever the result
  EXPECT_FALSE(file().DiscFileOpen());
  DWORD written = 0;
  EXPECT_EQ(file().Write(TargetJobOf(engine()), "abc", 3, &written), kDiscNotReady);
  // The 3 bytes asked for count as written to the file although the disc took none, and the failed
  // write also requests the job's stop.
  EXPECT_EQ(file().m_dwlFileWritten, 3u);
  EXPECT_EQ(engine().StopRequested(), 1);
  EXPECT_EQ(file().Seek(TargetJobOf(engine()), 0, kSeekFromBeginning, false),
            0);  // nothing to do while burning
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())), 0u);
  // Closing twice must succeed both times even though no disc file was opened. Each call still
  // logs the total, which gives the last two expected rows.
  EXPECT_EQ(file().Close(TargetJobOf(engine()), nullptr), 0);
  EXPECT_EQ(file().Close(TargetJobOf(engine()), nullptr), 0);

  // In call order: the failed create, the failed write with its total, then one total for each of
  // the two closes. The totals are 0 because the first slice failed before it was counted. The
  // failed seek-free path and FreeSpace add no row.
  const struct {
    const char16_t* msg;
    int32_t code;
    int32_t level;
  } expected[] = {{u"Create file to cd/dvd error.", kDiscNotReady, 3},
                  {u"Write file to cd/dvd error.", kDiscNotReady, 3},
                  {u"Total write size: 0", 0, 0},
                  {u"Total write size: 0", 0, 0},
                  {u"Total write size: 0", 0, 0}};
  std::vector<LogRow> rows = t_.Rows();
  // A fatal check, since the loop below indexes the expected table by the number of rows actually
  // logged.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].msg, expected[i].msg) << i;
    EXPECT_EQ(rows[i].error_code, expected[i].code) << i;
    EXPECT_EQ(rows[i].is_sys, 0) << i;
    EXPECT_EQ(rows[i].level, expected[i].level) << i;
  }
}

// Settings that name an S3 server but no bucket cannot work.
TEST_F(UnbuiltComponentTargetTest, OnlineObjectCannotBeMade) {
  constexpr int32_t kBadSettings = static_cast<int32_t>(ERROR_INVALID_PARAMETER);
  const std::string settings = "[CLOUD]\nendpoint=127.0.0.1:9\n";
  // The settings must be in the host folder before the first online call, because the failures
  // expected below come from them.
  WriteWholeFile(t_.host_folder.path() + "/IOrvane.ini",
                 std::vector<uint8_t>(settings.begin(), settings.end()));
  // A non-null start value that is never dereferenced; the null check below then proves that the
  // failed call cleared the pointer.
  S3FileObject* object = reinterpret_cast<S3FileObject*>(&t_);
  EXPECT_EQ(CreateS3FileObject(&object), kBadSettings);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DeleteS3File(u"Daily.CAL"), kBadSettings);

  Use(kTargetOnlineObject);
  // Creating maps the failure to the general cannot-open result, while opening for reading returns
  // the underlying code. The row logged by the create still carries the underlying code, as
  // checked below.
  EXPECT_EQ(file().CreateForWrite(TargetJobOf(engine())), kResultCannotOpen);
  EXPECT_EQ(file().OpenForRead(TargetJobOf(engine())), kBadSettings);
  EXPECT_EQ(file().Online().object(), nullptr);
  DWORD written = 0;
  // With no object made, the write fails as an invalid handle and not with the settings' code.
  EXPECT_EQ(file().Write(TargetJobOf(engine()), "abc", 3, &written),
            static_cast<int32_t>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(engine().StopRequested(), 1);
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())),
            kUnlimitedSpace);  // online storage never spans
  EXPECT_EQ(file().Close(TargetJobOf(engine()), nullptr), 0);
  EXPECT_EQ(Row(0).msg, u"Create file error.");
  EXPECT_EQ(Row(0).error_code, kBadSettings);
  // The type tells the two equal messages apart: 0 for the create on the backup side, 1 for the
  // open on the restore side.
  EXPECT_EQ(Row(0).type, 0);
  EXPECT_EQ(Row(1).msg, u"Create file error.");
  EXPECT_EQ(Row(1).type, 1);
  EXPECT_EQ(Row(2).msg, u"Write file to S3 error.");
  // One row each for the create, the open and the write; FreeSpace and Close add none.
  EXPECT_EQ(t_.Rows().size(), 3u);
}

}  // namespace

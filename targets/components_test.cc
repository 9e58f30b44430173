// The disc and agent components are not built yet: every call must fail
// clearly, and every target operation on those kinds must report the failure
// with its own code and log row, never a success. So must an online-storage
// object that cannot be made.
#include <gtest/gtest.h>

#include "platform/win_error.h"
#include "targets/component_calls.h"
#include "targets/disc_target.h"
#include "targets/online_target.h"
#include "targets/target_file.h"
#include "targets/target_test_support.h"

namespace {

constexpr int32_t kNotAvailable = static_cast<int32_t>(ERROR_CALL_NOT_IMPLEMENTED);

TEST(ComponentsTest, EveryCallFails) {
  EXPECT_EQ(DiscEngineInit(), kNotAvailable);
  EXPECT_EQ(kilnor::GetDeviceCount(), 0);
  EXPECT_EQ(kilnor::GetDevice(0), nullptr);
  kilnor::KN_DEVICE_TYPE recorder;
  EXPECT_FALSE(kilnor::IsWritableDevice(&recorder));
  uint32_t speed = 7;
  EXPECT_EQ(DiscWriteSpeed(recorder, &speed), kNotAvailable);
  EXPECT_EQ(DiscCreateBurning(recorder, u"IOrvane", speed, u"C:\\tmp\\"), kNotAvailable);
  EXPECT_EQ(DiscFreeBytes(recorder), 0u);
  EXPECT_EQ(DiscCreateFile(u"Daily_4.KBF"), kNotAvailable);
  DWORD written = 1;
  EXPECT_EQ(DiscWriteSlice("x", 1, &written), kNotAvailable);
  EXPECT_EQ(written, 0u);

  SetLastError(0);
  EXPECT_FALSE(AgentInit());
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  SetLastError(0);
  EXPECT_EQ(AgentLogon(u"10.0.0.1", u"ann", u"secret"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(AgentOpenForWrite(1, u"D:\\Backup\\Daily_4.KBF"), 0u);
  EXPECT_EQ(AgentOpenForCatalogCopy(1, u"D:\\Backup\\Daily.CAL"), 0u);
  EXPECT_EQ(AgentFreeBytes(1, u"D:\\"), 0u);
  EXPECT_FALSE(AgentFini());
}

class UnbuiltComponentTargetTest : public ::testing::Test {
 protected:
  void Use(int32_t kind) {
    file().m_nKind = kind;
    file().m_strFileName = u"Daily_4.KBF";
    t_.engine.m_Target.m_strContainerPath = u"D:\\Backup\\Daily_4.KBF";
  }
  CJobEngine& engine() { return t_.engine; }
  TargetFile& file() { return t_.engine.m_Target.m_TargetFile; }
  LogRow Row(size_t index) {
    std::vector<LogRow> rows = t_.Rows();
    return index < rows.size() ? rows[index] : LogRow{};
  }

  TargetTestEngine t_;
};

TEST_F(UnbuiltComponentTargetTest, DiscFileFailsToOpenAndWrite) {
  Use(kTargetDiscFile);
  SharedDiscWriteCounters() = DiscWriteCounters{5, 5};
  EXPECT_EQ(file().CreateForWrite(TargetJobOf(engine())), kNotAvailable);
  EXPECT_EQ(SharedDiscWriteCounters().total_written, 0u);  // zeroed whatever the result
  EXPECT_FALSE(file().DiscFileOpen());
  DWORD written = 0;
  EXPECT_EQ(file().Write(TargetJobOf(engine()), "abc", 3, &written), kNotAvailable);
  EXPECT_EQ(file().m_dwlFileWritten, 3u);
  EXPECT_EQ(engine().StopRequested(), 1);
  EXPECT_EQ(file().Seek(TargetJobOf(engine()), 0, kSeekFromBeginning, false),
            0);  // nothing to do while burning
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())), 0u);
  EXPECT_EQ(file().Close(TargetJobOf(engine()), nullptr), 0);
  EXPECT_EQ(file().Close(TargetJobOf(engine()), nullptr), 0);

  const struct {
    const char16_t* msg;
    int32_t code;
    int32_t level;
  } expected[] = {{u"Create file to cd/dvd error.", kNotAvailable, 3},
                  {u"Write file to cd/dvd error.", kNotAvailable, 3},
                  {u"Total write size: 0", 0, 0},
                  {u"Total write size: 0", 0, 0},
                  {u"Total write size: 0", 0, 0}};
  std::vector<LogRow> rows = t_.Rows();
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
  WriteWholeFile(t_.host_folder.path() + "/IOrvane.ini",
                 std::vector<uint8_t>(settings.begin(), settings.end()));
  S3FileObject* object = reinterpret_cast<S3FileObject*>(&t_);
  EXPECT_EQ(CreateS3FileObject(&object), kBadSettings);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DeleteS3File(u"Daily.CAL"), kBadSettings);

  Use(kTargetOnlineObject);
  EXPECT_EQ(file().CreateForWrite(TargetJobOf(engine())), kResultCannotOpen);
  EXPECT_EQ(file().OpenForRead(TargetJobOf(engine())), kBadSettings);
  EXPECT_EQ(file().Online().object(), nullptr);
  DWORD written = 0;
  EXPECT_EQ(file().Write(TargetJobOf(engine()), "abc", 3, &written),
            static_cast<int32_t>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(engine().StopRequested(), 1);
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())),
            kUnlimitedSpace);  // online storage never spans
  EXPECT_EQ(file().Close(TargetJobOf(engine()), nullptr), 0);
  EXPECT_EQ(Row(0).msg, u"Create file error.");
  EXPECT_EQ(Row(0).error_code, kBadSettings);
  EXPECT_EQ(Row(0).type, 0);
  EXPECT_EQ(Row(1).msg, u"Create file error.");
  EXPECT_EQ(Row(1).type, 1);
  EXPECT_EQ(Row(2).msg, u"Write file to S3 error.");
  EXPECT_EQ(t_.Rows().size(), 3u);
}

TEST_F(UnbuiltComponentTargetTest, AgentFileFailsEveryOperation) {
  Use(kTargetAgentFile);
  EXPECT_EQ(file().CreateForWrite(TargetJobOf(engine())), kResultCannotOpen);
  EXPECT_EQ(engine().SystemError(), 1);
  EXPECT_EQ(file().OpenForRead(TargetJobOf(engine())), kNotAvailable);
  DWORD count = 0;
  uint8_t buffer[4];
  EXPECT_EQ(file().Write(TargetJobOf(engine()), "abc", 3, &count), kNotAvailable);
  EXPECT_EQ(file().Read(TargetJobOf(engine()), buffer, 4, &count), kNotAvailable);
  EXPECT_EQ(file().Seek(TargetJobOf(engine()), 0, kSeekFromEnd, true), kResultSeekOrPieceList);
  // An agent whose free space cannot be read counts as full.
  EXPECT_EQ(file().FreeSpace(TargetJobOf(engine())), 0u);

  const struct {
    const char16_t* msg;
    int32_t type;
  } expected[] = {{u"Create file to agent error.", 0},
                  {u"Create file to agent error.", 1},
                  {u"Write file to agent error.", 0},
                  {u"Read file from agent error.", 1},
                  {u"Seek file from agent error.", 1}};
  std::vector<LogRow> rows = t_.Rows();
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].msg, expected[i].msg) << i;
    EXPECT_EQ(rows[i].is_sys, 1) << i;
    EXPECT_EQ(rows[i].error_code, kNotAvailable) << i;
    EXPECT_EQ(rows[i].type, expected[i].type) << i;
    EXPECT_EQ(rows[i].level, 3) << i;
  }
}

}  // namespace

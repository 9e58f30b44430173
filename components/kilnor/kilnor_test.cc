// The disc engine and disc file library on pseudo-recorders: the recorders
// of the settings file, a session's files and room, the burnt image
// read back with xorriso and isoinfo, finished and erased discs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "components/brennor/brennor.h"
#include "components/kilnor/burning_session.h"
#include "components/kilnor/kilnor.h"
#include "platform/win_error.h"
#include "tests/support/iso_image.h"
#include "tests/support/temp_folder.h"

namespace {

using kestrun_test::IsoFiles;
using kestrun_test::IsoVolumeId;
using kestrun_test::TempFolder;

// Win32 codes are unsigned DWORDs while the engine returns int32_t, so both sides of a comparison
// get the same type here.
constexpr int32_t E(DWORD error) { return static_cast<int32_t>(error); }

// The answer must stay 0, because any other value cancels the burn. `calls` is the fixture's
// counter, handed over by Open.
int32_t CountStatus(int32_t, int32_t, void* calls) {
  ++*static_cast<int*>(calls);
  return 0;
}

class PseudoRecorderTest : public ::testing::Test {
 protected:
  // The entries cover separate cases: E is a 1 MiB write-once disc, R a 2 MiB rewritable one, X an
  // image in a folder that does not exist, and the last a lower-case repeat of E. They must be on
  // disk before Init, which lists the recorders.
  void SetUp() override {
    if (!kestrun_test::IsoToolsPresent()) GTEST_SKIP() << "xorriso and isoinfo are not installed";
    host_.WriteFile("IOrvane.ini", "[RECORDERS]\r\nE=stdio:" + discs_.Linux("e.iso") +
                                       ";size=1M\r\nR=stdio:" + discs_.Linux("rw.iso") +
                                       ";size=2M;rewritable\r\nX=stdio:" +
                                       discs_.Linux("missing/x.iso") + "\r\ne=stdio:/ignored.iso\r\n");
    ASSERT_EQ(kilnor::Init(kilnor::kInterfaceVersion, nullptr), 0);
  }
  // Runs before the members are destroyed, so a session left open by a failed test is cancelled
  // while its folders still exist. It also runs after a skip, when Init was not called.
  void TearDown() override { kilnor::Deinit(); }

  const kilnor::KN_DEVICE_TYPE* Recorder(char16_t letter) {
    for (int32_t i = 0; i < kilnor::GetDeviceCount(); ++i) {
      if (kilnor::GetDriveLetter(kilnor::GetDevice(i)) == letter) return kilnor::GetDevice(i);
    }
    return nullptr;
  }
  // A real burn (`simulate` false) at the recorder's fastest speed, closed and finalized. The
  // engine gets the address of status_calls_, which the fixture keeps until after Deinit.
  int32_t Open(const kilnor::KN_DEVICE_TYPE* recorder, const char16_t* label) {
    return kilnor::CreateBurning(recorder, label, false, 0, true, true, 10,
                                 staging_.Windows().c_str(), kilnor::ZEPH_BOOTABLE_NONE, nullptr,
                                 CountStatus, &status_calls_);
  }
  // Splits `bytes` into slices of at most kMaxDiscWriteBytes: 150000 bytes go out as 65536, 65536
  // and 18928. It stops at the first failing slice and returns its code, leaving the earlier
  // slices in the open file. A short write reported as success becomes -1, and empty input writes
  // nothing.
  int32_t WriteAll(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += kilnor::kMaxDiscWriteBytes) {
      const DWORD length = static_cast<DWORD>(std::min<size_t>(kilnor::kMaxDiscWriteBytes, bytes.size() - at));
      DWORD written = 0;
      if (int32_t result = kilnor::WriteFile(bytes.data() + at, length, &written, nullptr)) return result;
      if (written != length) return -1;
    }
    return 0;
  }

  // scoped_host_ is built from host_.path(), so host_ must be declared before it.
  TempFolder host_{"kilnor-host"};
  kestrun_test::ScopedHostFolder scoped_host_{host_.path()};
  TempFolder discs_{"kilnor-discs"};
  TempFolder staging_{"kilnor-staging"};
  int status_calls_ = 0;
};

TEST_F(PseudoRecorderTest, ListsTheRecordersOfTheSettings) {
  const kilnor::KN_DEVICE_TYPE* e = Recorder(u'E');
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(kilnor::IsWritableDevice(e));
  EXPECT_NE(Recorder(u'R'), nullptr);
  EXPECT_NE(Recorder(u'X'), nullptr);
  EXPECT_EQ(Recorder(u'e'), nullptr);  // letters are kept upper case; the first entry counts
  // Starts at a value other than the expected 0, which shows that the call stores its answer.
  uint32_t speed = 7;
  EXPECT_EQ(kilnor::GetWriteSpeed(e, &speed, nullptr), 0);
  EXPECT_EQ(speed, 0u);

  kilnor::DISC_FULL_INFO info;
  ASSERT_EQ(kilnor::GetDiscInfo(e, &info), 0);
  EXPECT_EQ(info.status, kilnor::kDiscBlank);
  // 1 MiB is 1048576 bytes, and divided by 2048 that gives 512 blocks. A blank disc already offers
  // kImageReserveBlocks fewer than its capacity.
  EXPECT_EQ(info.capacity_blocks, 512u);
  EXPECT_EQ(info.free_blocks, 512u - kilnor::kImageReserveBlocks);
  // The folder of X's image does not exist: no disc, no session.
  EXPECT_EQ(kilnor::GetDiscInfo(Recorder(u'X'), &info), E(ERROR_NOT_READY));
  EXPECT_EQ(Open(Recorder(u'X'), u"IOrvane"), E(ERROR_NOT_READY));
  // E holds a blank disc and no session is open, so the boot type is what causes the refusal.
  EXPECT_EQ(kilnor::CreateBurning(e, u"x", false, 0, true, true, 10, staging_.Windows().c_str(),
                                  static_cast<kilnor::ZEPH_BOOTABLE_CD_TYPE>(1), nullptr, nullptr,
                                  nullptr),
            E(ERROR_NOT_SUPPORTED));
  // One below kInterfaceVersion: an older interface is refused too.
  EXPECT_EQ(kilnor::Init(560, nullptr), E(ERROR_INVALID_PARAMETER));
}

TEST_F(PseudoRecorderTest, BurnsTheSessionsFilesUnderTheirFinalNames) {
  const kilnor::KN_DEVICE_TYPE* e = Recorder(u'E');
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(Open(e, u"Photos 2026"), 0);
  // The second session is refused even though the disc is still blank, since nothing reaches it
  // before CloseBurning.
  EXPECT_EQ(Open(e, u"again"), E(ERROR_BUSY));

  const std::string piece(150000, 'p');
  // The name given here is provisional. CloseFile below supplies the final one, with a folder
  // level, and the image must show just that one.
  ASSERT_EQ(kilnor::CreateFileW(u"Daily_1.KBF", 0, 0, true), 0);
  EXPECT_EQ(kilnor::CreateFileW(u"other.KBF", 0, 0, true), E(ERROR_BUSY));
  ASSERT_EQ(WriteAll(piece), 0);
  DWORD written = 0;
  // One byte over the limit. The refused write must add nothing, which the size of 150000 in the
  // burnt image confirms later.
  EXPECT_EQ(kilnor::WriteFile(piece.data(), kilnor::kMaxDiscWriteBytes + 1, &written, nullptr),
            E(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(kilnor::CloseFile(u"Sets\\Daily_1_001.KBF"), 0);
  kilnor::DISC_FULL_INFO info;
  ASSERT_EQ(kilnor::GetDiscInfo(e, &info), 0);
  // 150000 / 2048 is 73.2, and a started block counts as a whole one.
  EXPECT_EQ(info.free_blocks, 512u - kilnor::kImageReserveBlocks - 74 - 2);  // 74 data blocks, 2 records

  // A file closed without a final name keeps its own; a later file of the
  // same name replaces it, unless the caller asks not to overwrite.
  ASSERT_EQ(kilnor::CreateFileW(u"Daily_1.CAL", 0, 0, true), 0);
  ASSERT_EQ(WriteAll("old catalog"), 0);
  ASSERT_EQ(kilnor::CloseFile(nullptr), 0);
  // The refusal must not leave a file open, otherwise the next CreateFileW would answer
  // ERROR_BUSY.
  EXPECT_EQ(kilnor::CreateFileW(u"Daily_1.CAL", 0, 0, false), E(ERROR_FILE_EXISTS));
  ASSERT_EQ(kilnor::CreateFileW(u"Daily_1.CAL", 0, 0, true), 0);
  ASSERT_EQ(WriteAll("the catalog"), 0);
  ASSERT_EQ(kilnor::CloseFile(nullptr), 0);

  // In turn: an empty name, a parent level, an empty level, a "." level, and a slash where the
  // engine expects backslashes.
  for (const char16_t* bad : {u"", u"..\\up", u"a\\\\b", u"a\\.\\b", u"x/y"}) {
    EXPECT_EQ(kilnor::CreateFileW(bad, 0, 0, true), E(ERROR_INVALID_NAME));
  }
  // Shows that none of the refused names opened a file.
  EXPECT_EQ(kilnor::WriteFile("x", 1, &written, nullptr), E(ERROR_INVALID_HANDLE));

  // A file that would take the disc past its room is refused while writing:
  // 179 blocks are left, one of them for the file's records, so five slices
  // of 32 blocks fit and the sixth does not.
  ASSERT_EQ(kilnor::CreateFileW(u"too big", 0, 0, true), 0);
  EXPECT_EQ(WriteAll(std::string(512 * 2048, 'z')), E(ERROR_DISK_FULL));

  // "too big" is still open at this point. CloseBurning closes it under its own name with the five
  // accepted slices, 327680 bytes, so a full disc does not cost the session what it already holds.
  ASSERT_EQ(kilnor::CloseBurning(1, false, true, true), 0);
  EXPECT_GT(status_calls_, 0);
  const std::string image = discs_.Linux("e.iso");
  std::map<std::string, uint64_t> files = IsoFiles(image);
  // Comparing the whole map also proves what is absent: the provisional name Daily_1.KBF and the
  // refused names.
  EXPECT_EQ(files, (std::map<std::string, uint64_t>{{"/Sets/Daily_1_001.KBF", 150000},
                                                     {"/Daily_1.CAL", 11},
                                                     {"/too big", 5 * 65536}}));
  EXPECT_EQ(IsoVolumeId(image), "Photos 2026");
  EXPECT_LE(std::filesystem::file_size(image), 512u * 2048);
  EXPECT_TRUE(std::filesystem::is_empty(staging_.path())) << "staged files are removed";

  // The disc is finished: no room, no new session, and it cannot be erased.
  ASSERT_EQ(kilnor::GetDiscInfo(e, &info), 0);
  EXPECT_EQ(info.status, kilnor::kDiscFinished);
  EXPECT_EQ(info.free_blocks, 0u);
  EXPECT_EQ(Open(e, u"IOrvane"), E(ERROR_WRITE_PROTECT));
  // E's settings entry lacks ";rewritable", so its finished disc stays finished.
  EXPECT_EQ(kilnor::EraseDisc(e, 1, nullptr, nullptr), E(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(kilnor::CloseBurning(1, false, true, true), 0) << "nothing to finish";
}

// Stores the erase's code in the caller's int32_t, which starts at -1 so that a callback that
// never came is noticed.
void RecordErase(int32_t result, void* out) { *static_cast<int32_t*>(out) = result; }

TEST_F(PseudoRecorderTest, ARewritableDiscIsErasedToBlank) {
  const kilnor::KN_DEVICE_TYPE* r = Recorder(u'R');
  ASSERT_NE(r, nullptr);
  // An empty volume label is accepted.
  ASSERT_EQ(Open(r, u""), 0);
  ASSERT_EQ(kilnor::CreateFileW(u"a", 0, 0, true), 0);
  ASSERT_EQ(WriteAll("abc"), 0);
  ASSERT_EQ(kilnor::CloseBurning(1, false, true, true), 0);
  kilnor::DISC_FULL_INFO info;
  ASSERT_EQ(kilnor::GetDiscInfo(r, &info), 0);
  EXPECT_EQ(info.status, kilnor::kDiscFinished);
  EXPECT_TRUE(info.rewritable);

  int32_t erased = -1;
  ASSERT_EQ(kilnor::EraseDisc(r, 1, RecordErase, &erased), 0);
  // Read straight after EraseDisc returns, so the callback has to run before that return.
  EXPECT_EQ(erased, 0);
  ASSERT_EQ(kilnor::GetDiscInfo(r, &info), 0);
  EXPECT_EQ(info.status, kilnor::kDiscBlank);
  // 2 MiB is 1024 blocks, so the erase gives back the full room of a blank disc.
  EXPECT_EQ(info.free_blocks, 1024u - kilnor::kImageReserveBlocks);
}

TEST_F(PseudoRecorderTest, ACancelledSessionLeavesTheDiscBlank) {
  const kilnor::KN_DEVICE_TYPE* e = Recorder(u'E');
  ASSERT_EQ(Open(e, u"IOrvane"), 0);
  ASSERT_EQ(kilnor::CreateFileW(u"a", 0, 0, true), 0);
  ASSERT_EQ(WriteAll("abc"), 0);
  // The second argument cancels. File "a" is still open, and its staged copy must go as well.
  ASSERT_EQ(kilnor::CloseBurning(1, true, true, true), 0);
  EXPECT_FALSE(std::filesystem::exists(discs_.Linux("e.iso")));
  EXPECT_TRUE(std::filesystem::is_empty(staging_.path()));
  // Without a session, creating a file gives ERROR_NOT_READY, while writing with no open file
  // inside a session gives ERROR_INVALID_HANDLE.
  EXPECT_EQ(kilnor::CreateFileW(u"b", 0, 0, true), E(ERROR_NOT_READY)) << "no session";
}

}  // namespace

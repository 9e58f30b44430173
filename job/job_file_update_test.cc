/*
 * Runs UpdateBackupCount on real files in a temporary folder and compares the bytes afterwards
 * with the original text. The fixture records log rows and counts identity switches, so a test can
 * check the return value, the file and both side effects together. Failing saves come from faults
 * injected into the file calls beneath JobFileReader::Save, failing loads from missing or
 * malformed files.
 */
#include "job/job_file_update.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "job/job_file_reader.h"
#include "job/job_test_support.h"
#include "platform/fault_injection.h"
#include "platform/win_error.h"

namespace {

// A job file as hosts write them, with the things a rewrite would disturb:
// a declaration, comments, odd spacing, both kinds of quotes, entities and
// attributes in no particular order.
const std::string kJobFile =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!-- job 3, written by hand -->\r\n"
    "<job_def  compression='1'\tname=\"Caf\xC3\xA9 &amp; more\"\r\n"
    "         backup_count = '7' key_size=\"256\" >\r\n"
    "  <destination media_type=\"hard_disk\"><path value=\"D:\\B\"/></destination>\r\n"
    "  <source><host><filesystem><node path=\"C:\\data\" /></filesystem></host></source>\r\n"
    "</job_def>\r\n";

class UpdateBackupCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    path_ = folder_.Linux("Jobs/3.xml");
  }
  int32_t Update(int32_t run_number) {
    // Each call of the switch raises the count by one: there and back leaves 2, an update that
    // never needed it leaves 0.
    return UpdateBackupCount(LinuxToWindows(), run_number, log_.Sink(), [this] { ++switches_; });
  }
  std::u16string LinuxToWindows() const { return folder_.Windows("Jobs/3.xml"); }

  TempFolder folder_;
  std::string path_;
  LogRecorder log_;
  int switches_ = 0;
  fault_injection::ScopedFaults faults_;
};

// `text` with its first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Replaces the first match only. A missing `from` fails the test but still returns the text,
  // since an ASSERT cannot be used in a function that returns a value.
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(UpdateBackupCountTest, OnlyTheValueChangesByteForByte) {
  WriteBytes(path_, kJobFile);
  ASSERT_EQ(Update(8), 0);
  EXPECT_EQ(ReadBytes(path_), Replaced(kJobFile, "backup_count = '7'", "backup_count = '8'"));
  EXPECT_TRUE(log_.rows.empty());
  EXPECT_EQ(switches_, 0);
  EXPECT_EQ(folder_.Entries("Jobs"), std::vector<std::string>{"3.xml"});  // no temporary left

  // The value grows from one digit to seven, so all that follows it moves by six bytes; the
  // expected text is still built from the original.
  ASSERT_EQ(Update(1234567), 0);
  EXPECT_EQ(ReadBytes(path_), Replaced(kJobFile, "backup_count = '7'", "backup_count = '1234567'"));
  JobFileReader reader;
  ASSERT_TRUE(reader.Load(LinuxToWindows()));
  EXPECT_EQ(reader.BackupCount(), 1234567);
}

TEST_F(UpdateBackupCountTest, MissingCountIsAddedToTheRootTag) {
  std::string file = Replaced(kJobFile, "         backup_count = '7' ", "         ");
  WriteBytes(path_, file);
  ASSERT_EQ(Update(1), 0);
  // The new attribute follows the last one, key_size, and has its double quotes; the Latin-1 case
  // below ends in single quotes and gets single quotes.
  EXPECT_EQ(ReadBytes(path_), Replaced(file, "key_size=\"256\"", "key_size=\"256\" backup_count=\"1\""));
}

TEST_F(UpdateBackupCountTest, OtherEncodingsStayTheirOwn) {
  const std::string utf16_text =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<job_def name=\"\xE2\x9C\x93\" backup_count=\"41\">"
      "<!-- \xC3\xA9 --></job_def>";
  WriteBytes(path_, Utf16LeWithBom(utf16_text));
  ASSERT_EQ(Update(42), 0);
  EXPECT_EQ(ReadBytes(path_), Utf16LeWithBom(Replaced(utf16_text, "\"41\"", "\"42\"")));

  WriteBytes(path_, Utf16BeWithBom(utf16_text));
  ASSERT_EQ(Update(42), 0);
  EXPECT_EQ(ReadBytes(path_), Utf16BeWithBom(Replaced(utf16_text, "\"41\"", "\"42\"")));

  // The lone byte E9 is valid in ISO-8859-1 but not in UTF-8, so it shows whether the file is
  // written back in its own encoding.
  const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><job_def name='caf\xE9'/>";
  WriteBytes(path_, latin1);
  ASSERT_EQ(Update(2), 0);
  EXPECT_EQ(ReadBytes(path_), Replaced(latin1, "'caf\xE9'", "'caf\xE9' backup_count='2'"));
}

TEST_F(UpdateBackupCountTest, FileKeepsItsMode) {
  WriteBytes(path_, kJobFile);
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(Update(8), 0);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(UpdateBackupCountTest, LinkedJobFileStaysALink) {
  const std::string real = folder_.Linux("real.xml");
  WriteBytes(real, kJobFile);
  std::filesystem::create_directories(folder_.Linux("Jobs"));
  std::filesystem::create_symlink(real, path_);
  ASSERT_EQ(Update(8), 0);
  // A save that replaced the link itself would leave a regular file here and the old count in
  // real.xml, so both are checked.
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadBytes(real), Replaced(kJobFile, "'7'", "'8'"));
}

TEST_F(UpdateBackupCountTest, FileThatDoesNotLoadGives8201AndIsNotWritten) {
  const struct {
    const char* what;
    const char* bytes;  // null: no file
    HRESULT result;
  } cases[] = {
      {"missing", nullptr, static_cast<HRESULT>(0x80070002u)},
      {"not well-formed", "<job_def backup_count='7'>", static_cast<HRESULT>(0x8007000Du)},
      {"empty", "", static_cast<HRESULT>(0x8007000Du)},
  };
  for (const auto& c : cases) {
    log_.rows.clear();
    // Removes the previous case's file, so that a case without bytes really has no file.
    std::remove(path_.c_str());
    if (c.bytes != nullptr) WriteBytes(path_, c.bytes);
    EXPECT_EQ(Update(8), 8201) << c.what;
    ASSERT_EQ(log_.rows.size(), 1u) << c.what;
    EXPECT_EQ(log_.rows[0], (LoggedRow{0, c.result, 0, 3, LinuxToWindows()})) << c.what;
    if (c.bytes != nullptr) {
      EXPECT_EQ(ReadBytes(path_), c.bytes) << c.what;
    }
    EXPECT_EQ(folder_.Entries("Jobs").size(), c.bytes != nullptr ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(switches_, 0);
}

TEST_F(UpdateBackupCountTest, FailedSaveIsTriedAgainUnderTheOtherIdentity) {
  WriteBytes(path_, kJobFile);
  fault_injection::FailCallLinux("CreateFileW", folder_.Linux("Jobs/"), ERROR_ACCESS_DENIED, 0, 1);
  ASSERT_EQ(Update(8), 0);
  // One switch before the second save and one after it. The first failure leaves no row, because
  // only a failure of both saves is logged.
  EXPECT_EQ(switches_, 2);
  EXPECT_TRUE(log_.rows.empty());
  EXPECT_EQ(ReadBytes(path_), Replaced(kJobFile, "'7'", "'8'"));
}

TEST_F(UpdateBackupCountTest, SaveThatFailsTwiceGives8203AndLeavesTheFile) {
  WriteBytes(path_, kJobFile);
  // Refuses the move onto the job file in both saves. The old bytes must survive, no second file
  // may remain, and the row carries access denied as an HRESULT, 0x80070005.
  fault_injection::FailCallLinux("MoveFileExW", path_, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Update(8), 8203);
  EXPECT_EQ(switches_, 2);
  ASSERT_EQ(log_.rows.size(), 1u);
  EXPECT_EQ(log_.rows[0], (LoggedRow{0, static_cast<int32_t>(0x80070005u), 0, 3, LinuxToWindows()}));
  EXPECT_EQ(ReadBytes(path_), kJobFile);
  EXPECT_EQ(folder_.Entries("Jobs"), std::vector<std::string>{"3.xml"});
}

}  // namespace

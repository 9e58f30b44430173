// One suite for every destination kind: each operation of the target file,
// its success where the kind works today, and its failure. A local file's
// failures are made with the fault-injection seam; no burning session is
// open here, so on the disc kind every operation that needs one gives its own
// clear failure, the same whatever was injected. Writing real discs is
// tested with pseudo-recorders in tests/disc_backup_test.cc. Online storage
// runs twice, against the local folder bucket and against a real S3 server on
// loopback; its failures are real: the bucket's folder turned into a file,
// the server stopped. The agent kind runs against a real SSH server on
// loopback (root only; skipped otherwise), whose failures are real ones too:
// a folder the agent's account may not write, a server killed during the
// operation.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <vector>

#include <memory>
#include <optional>
#include <string>

#include "components/farlink/farlink.h"
#include "platform/fault_injection.h"
#include "platform/win_error.h"
#include "targets/agent_session.h"
#include "targets/agent_target.h"
#include "targets/component_calls.h"
#include "targets/target_file.h"
#include "targets/target_test_support.h"
#include "tests/support/s3_server.h"
#include "tests/support/ssh_server.h"

namespace {

constexpr int32_t kNotAvailable = static_cast<int32_t>(ERROR_CALL_NOT_IMPLEMENTED);
constexpr int32_t kNoObject = static_cast<int32_t>(ERROR_INVALID_HANDLE);
constexpr int32_t kNoDiscSession = static_cast<int32_t>(ERROR_NOT_READY);
// An error code left to whatever the thread's last error was.
constexpr int32_t kAnyErrorCode = -1;

// What a failed operation gives: its code, the first log row it writes and
// the job's system-error flag afterwards. A null `row` means no error row.
struct Failure {
  int32_t code;
  const char16_t* row;
  int32_t is_sys;
  int32_t error_code;
  int32_t type;  // 0 the backup side, 1 the restore side
  int32_t system_error;
};

constexpr Failure kNoFailure{0, nullptr, 0, 0, 0, 0};

// Where an online kind's objects live.
enum class Bucket { kNone, kLocalFolder, kS3 };

struct KindCase {
  const char* name;
  int32_t kind;
  Bucket bucket;
  bool writes;  // a file can be created, written and renamed
  bool reads;   // a stored file can be opened, seeked and read
  Failure create;  // CreateFileW failing with ERROR_ACCESS_DENIED under both identities
  Failure open;    // the piece not there
  Failure write;   // WriteFile failing with ERROR_DISK_FULL
  Failure seek;    // restore side, SetFilePointerEx failing with ERROR_SEEK
  Failure read;    // ReadFile failing with ERROR_READ_FAULT
  Failure rename;  // MoveFileExW failing with ERROR_ACCESS_DENIED
  // Online: a write whose failure shows when the upload is finished.
  Failure finish;
  uint64_t free_space;          // with 300 MiB of 1000 MiB reported free
  uint64_t free_space_unknown;  // with GetDiskFreeSpaceExW failing
};

void PrintTo(const KindCase& kind, std::ostream* out) { *out << kind.name; }

constexpr int32_t E(DWORD error) { return static_cast<int32_t>(error); }

constexpr Failure kLocalCreate{kResultCannotOpen, u"Create file error.", 1, E(ERROR_ACCESS_DENIED), 0, 1};
constexpr Failure kLocalOpen{E(ERROR_FILE_NOT_FOUND), u"Create file error.", 1, E(ERROR_FILE_NOT_FOUND), 1, 1};
constexpr Failure kLocalWrite{E(ERROR_DISK_FULL), u"Write file error.", 1, E(ERROR_DISK_FULL), 0, 1};
constexpr Failure kLocalSeek{kResultSeekOrPieceList, u"Seek file error.", 1, E(ERROR_SEEK), 1, 1};
constexpr Failure kLocalRead{E(ERROR_READ_FAULT), u"Read file error.", 1, E(ERROR_READ_FAULT), 1, 1};
constexpr Failure kLocalRename{E(ERROR_ACCESS_DENIED), u"Rename file error.", 1, E(ERROR_ACCESS_DENIED), 0, 1};
constexpr uint64_t kReportedFree = 300ull << 20;

constexpr uint64_t kAgentVolumeBytes = 8ull << 20;
constexpr Failure kAgentConnectionLost{E(ERROR_NETNAME_DELETED), u"Write file to agent error.", 1,
                                       E(ERROR_NETNAME_DELETED), 0, 1};

constexpr Failure kOnlineMissing{E(ERROR_FILE_NOT_FOUND), u"Create file error.", 0,
                                 E(ERROR_FILE_NOT_FOUND), 1, 0};

// Online storage with its bucket gone: `code` is what the bucket answers.
constexpr Failure OnlineCreate(int32_t code) {
  return {kResultCannotOpen, u"Create file error.", 0, code, 0, 0};
}
constexpr Failure OnlineRead(int32_t code) { return {code, u"Read file from S3 error.", 0, code, 0, 0}; }
constexpr Failure OnlineFinish(int32_t code) { return {code, u"Write file to S3 error.", 0, code, 0, 0}; }

// The local folder bucket's folder is a file: ERROR_PATH_NOT_FOUND; the
// server stopped: ERROR_BAD_NETPATH.
constexpr int32_t kFolderGone = E(ERROR_PATH_NOT_FOUND);
constexpr int32_t kServerGone = E(ERROR_BAD_NETPATH);

const KindCase kKinds[] = {
    {"LocalFile", kTargetLocalFile, Bucket::kNone, true, true, kLocalCreate, kLocalOpen, kLocalWrite,
     kLocalSeek, kLocalRead, kLocalRename, kNoFailure, kReportedFree, kUnlimitedSpace},
    {"ExternalDiskFile", kTargetExternalDiskFile, Bucket::kNone, true, true, kLocalCreate, kLocalOpen,
     kLocalWrite, kLocalSeek, kLocalRead, kLocalRename, kNoFailure, kReportedFree, kUnlimitedSpace},
    // A finished disc is read as a file of the drive it is mounted as.
    {"DiscFile", kTargetDiscFile, Bucket::kNone, false, true,
     {kNoDiscSession, u"Create file to cd/dvd error.", 0, kNoDiscSession, 0, 0}, kLocalOpen,
     {kNoDiscSession, u"Write file to cd/dvd error.", 0, kNoDiscSession, 0, 0}, kLocalSeek, kLocalRead,
     kNoFailure, kNoFailure, 0, 0},
    // Seeking an object moves a position only; the bucket is asked at the
    // next read. A rename comes after the upload is finished, which fails first.
    // The local bucket starts writing its object at the first write.
    {"OnlineObjectLocalBucket", kTargetOnlineObject, Bucket::kLocalFolder, true, true,
     OnlineCreate(kFolderGone), kOnlineMissing, OnlineFinish(kFolderGone), kNoFailure,
     OnlineRead(kFolderGone), OnlineFinish(kFolderGone), kNoFailure, kUnlimitedSpace,
     kUnlimitedSpace},
    // An S3 upload holds a part in memory before it sends it.
    {"OnlineObjectS3", kTargetOnlineObject, Bucket::kS3, true, true, OnlineCreate(kServerGone),
     kOnlineMissing, kNoFailure, kNoFailure, OnlineRead(kServerGone), OnlineFinish(kServerGone),
     OnlineFinish(kServerGone), kUnlimitedSpace, kUnlimitedSpace},
    // Creating in a folder the agent's account may not write; the server
    // killed before a write and before a seek and read (a seek only moves
    // the handle's position); renaming in a folder the account may not
    // write. Free space is that of the agent's 8 MiB volume, none once the
    // server is gone.
    {"AgentFile", kTargetAgentFile, Bucket::kNone, true, true,
     {kResultCannotOpen, u"Create file to agent error.", 1, E(ERROR_ACCESS_DENIED), 0, 1},
     {E(ERROR_FILE_NOT_FOUND), u"Create file to agent error.", 1, E(ERROR_FILE_NOT_FOUND), 1, 1},
     kAgentConnectionLost, kNoFailure,
     {E(ERROR_NETNAME_DELETED), u"Read file from agent error.", 1, E(ERROR_NETNAME_DELETED), 1, 1},
     kLocalRename, kNoFailure, kAgentVolumeBytes, 0},
};

// The agent every test of the agent kind works with: a small volume of its
// own (mounted before the server starts, so the server sees it), and the
// server, started once and stopped when the tests end.
struct TestAgent {
  TmpfsMount volume{kAgentVolumeBytes};
  kestrun_test::SshServer server;
  TestAgent() {
    if (volume.ok()) {
      chmod(volume.folder().Linux().c_str(), 0777);
      server.Start();
    }
  }
  std::string Unavailable() const {
    if (!volume.ok()) return "the agent's volume needs root";
    return server.Unavailable();
  }
};

TestAgent& SharedAgent() {
  static TestAgent agent;
  return agent;
}

class TargetConformanceTest : public ::testing::TestWithParam<KindCase> {
 protected:
  void SetUp() override {
    file().m_nKind = GetParam().kind;
    file().m_strFileName = u"Daily_4.KBF";
    engine().m_Target.m_strContainerPath = dest_.Windows("Daily_4.KBF");
    // The engine's host folder holds the settings that name the bucket: the
    // destination folder itself, or the server.
    std::string cloud;
    if (GetParam().bucket == Bucket::kLocalFolder) cloud = "folder=" + dest_.path() + "\n";
    if (GetParam().bucket == Bucket::kS3) {
      server_ = std::make_unique<kestrun_test::S3Server>();
      if (!server_->ok()) GTEST_SKIP() << server_->why();
      if (!kestrun_test::S3Client::Available()) GTEST_SKIP() << "s3cmd is not installed";
      client_ = std::make_unique<kestrun_test::S3Client>(*server_);
      cloud = "endpoint=" + server_->endpoint() + "\nbucket=" + server_->bucket() +
              "\naccess_key_id=" + kestrun_test::S3Server::kAccessKey + "\n";
      setenv("AWS_SECRET_ACCESS_KEY", kestrun_test::S3Server::kSecretKey, 1);
    }
    std::string section = "[CLOUD]\n" + cloud;
    WriteWholeFile(t_.host_folder.path() + "/IOrvane.ini",
                   std::vector<uint8_t>(section.begin(), section.end()));
    if (agent()) LogOnToAgent();
  }
  void TearDown() override {
    if (agent() && logged_on_) DisconnectAgent(file().Agent());
    unsetenv("AWS_SECRET_ACCESS_KEY");
  }

  bool agent() const { return GetParam().kind == kTargetAgentFile; }
  kestrun_test::SshServer& server() { return SharedAgent().server; }

  void LogOnToAgent() {
    if (!SharedAgent().Unavailable().empty()) GTEST_SKIP() << SharedAgent().Unavailable();
    ASSERT_TRUE(server().Start()) << server().Unavailable();
    WriteWholeFile(t_.host_folder.path() + "/IOrvane.ini",
                   Bytes(server().AgentSettings(t_.host_folder.path() + "/known_hosts", true) +
                         "[AGENT_DRIVES]\nD=" + SharedAgent().volume.folder().Linux() + "\n"));
    server().GiveToAccount(dest_.path());
    ASSERT_TRUE(AgentInit());
    logged_on_ = true;
    file().Agent().session() =
        AgentLogon(u"127.0.0.1", Utf8ToUtf16(kestrun_test::SshServer::kUser).c_str(),
                   Utf8ToUtf16(server().password()).c_str());
    ASSERT_NE(file().Agent().session(), 0u) << "logon error " << GetLastError();
  }
  // The agent's account may no longer add or rename files in the folder.
  void DenyAgentWriting() {
    if (agent()) chmod(dest_.path().c_str(), 0555);
  }
  // The server goes away; it comes back for the following tests.
  void KillAgent() {
    if (agent()) server().Stop();
  }
  void RestartAgent() {
    if (agent()) server().Start();
  }
  static std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  // The stored file or object `name`, read without the target; nullopt when
  // there is none.
  std::optional<std::vector<uint8_t>> Stored(const std::string& name) {
    if (client_) {
      std::optional<std::string> bytes = client_->Get(name);
      if (!bytes) return std::nullopt;
      return std::vector<uint8_t>(bytes->begin(), bytes->end());
    }
    if (!std::filesystem::exists(dest_.Linux(name))) return std::nullopt;
    return ReadWholeFile(dest_.Linux(name));
  }
  void Store(const std::string& name, const std::vector<uint8_t>& data) {
    if (client_) {
      ASSERT_TRUE(client_->Put(name, std::string(data.begin(), data.end())));
    } else {
      WriteWholeFile(dest_.Linux(name), data);
    }
  }

  // Takes an online kind's bucket away: its folder becomes a file, or the
  // server stops.
  void BreakBucket() {
    if (GetParam().bucket == Bucket::kS3) server_->Stop();
    if (GetParam().bucket == Bucket::kLocalFolder) {
      std::filesystem::remove_all(dest_.path());
      WriteWholeFile(dest_.path(), {1});
    }
  }

  CJobEngine& engine() { return t_.engine; }
  TargetFile& file() { return t_.engine.m_Target.m_TargetFile; }
  TargetJob job() { return TargetJobOf(t_.engine); }
  const std::u16string& path() { return engine().m_Target.m_strContainerPath; }

  // Starts watching one operation: clears the job's flags and remembers how
  // many rows the log had.
  void Watch() {
    engine().ResetFlags();
    rows_before_ = t_.Rows().size();
  }

  // Checks the watched operation's result, first new row and flag.
  void ExpectOutcome(int32_t result, const Failure& expected) {
    EXPECT_EQ(result, expected.code);
    std::vector<LogRow> rows = t_.Rows();
    std::vector<LogRow> errors;
    for (size_t i = rows_before_; i < rows.size(); ++i)
      if (rows[i].level == kLogLevelError) errors.push_back(rows[i]);
    if (expected.row == nullptr) {
      EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : Utf16ToUtf8(errors[0].msg));
    } else {
      ASSERT_FALSE(errors.empty()) << "no error row";
      const LogRow& row = errors[0];
      EXPECT_EQ(row.msg, expected.row);
      EXPECT_EQ(row.is_sys, expected.is_sys);
      if (expected.error_code != kAnyErrorCode) {
        EXPECT_EQ(row.error_code, expected.error_code);
      }
      EXPECT_EQ(row.type, expected.type);
    }
    EXPECT_EQ(engine().SystemError(), expected.system_error);
  }

  // Creates the container; a kind that cannot write must give its failure.
  void CreateOrExpectFailure() {
    Watch();
    int32_t result = file().CreateForWrite(job());
    ExpectOutcome(result, GetParam().writes ? kNoFailure : GetParam().create);
  }

  // Puts `data` at the job's path and opens it for reading; a kind that
  // cannot read must give its failure.
  void OpenStoredOrExpectFailure(const std::vector<uint8_t>& data) {
    Store("Daily_4.KBF", data);
    Watch();
    int32_t result = file().OpenForRead(job());
    ExpectOutcome(result, GetParam().reads ? kNoFailure : GetParam().open);
  }

  fault_injection::ScopedFaults faults_;
  TargetTestEngine t_;
  TempFolder dest_;
  std::unique_ptr<kestrun_test::S3Server> server_;
  std::unique_ptr<kestrun_test::S3Client> client_;
  size_t rows_before_ = 0;
  bool logged_on_ = false;
};

TEST_P(TargetConformanceTest, WritesInSlicesAndRenamesOnClose) {
  CreateOrExpectFailure();
  if (!GetParam().writes) return;
  // Slices below, at and above the largest slice a disc file takes.
  const DWORD slices[] = {1, 4095, 0, 0x10000, 0x10001, 3000};
  const std::vector<uint8_t> data = PatternBytes(1 + 4095 + 0x10000 + 0x10001 + 3000);
  size_t offset = 0;
  for (DWORD slice : slices) {
    SCOPED_TRACE(slice);
    DWORD written = 7;
    ASSERT_EQ(file().Write(job(), data.data() + offset, slice, &written), 0);
    EXPECT_EQ(written, slice);
    offset += slice;
    EXPECT_EQ(file().m_dwlFileWritten, offset);
  }
  const std::u16string final_name = dest_.Windows("Daily_4_001.KBF");
  Watch();
  ExpectOutcome(file().Close(job(), &final_name), kNoFailure);
  EXPECT_EQ(file().m_dwlFileWritten, 0u);
  EXPECT_FALSE(file().HasLocalHandle());
  EXPECT_EQ(Stored("Daily_4.KBF"), std::nullopt);
  EXPECT_EQ(Stored("Daily_4_001.KBF"), data);
}

TEST_P(TargetConformanceTest, SeeksAndReadsBack) {
  const std::vector<uint8_t> data = PatternBytes(70000);
  OpenStoredOrExpectFailure(data);
  if (!GetParam().reads) return;
  const struct {
    int64_t offset;
    DWORD method;
    DWORD count;
  } steps[] = {{60000, kSeekFromBeginning, 16}, {-142, kSeekFromEnd, 1}, {5, kSeekFromCurrent, 3},
               {0, kSeekFromBeginning, 70000}, {-10, kSeekFromCurrent, 10}};
  int64_t position = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.offset);
    ASSERT_EQ(file().Seek(job(), step.offset, step.method, true), 0);
    position = step.method == kSeekFromBeginning ? step.offset
               : step.method == kSeekFromCurrent ? position + step.offset
                                                 : static_cast<int64_t>(data.size()) + step.offset;
    std::vector<uint8_t> buffer(step.count);
    DWORD read = 0;
    ASSERT_EQ(file().Read(job(), buffer.data(), step.count, &read), 0);
    ASSERT_EQ(read, step.count);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin() + position));
    position += step.count;
  }
  // Reading at the end gives nothing, and no failure.
  uint8_t byte = 0;
  DWORD read = 9;
  EXPECT_EQ(file().Read(job(), &byte, 1, &read), 0);
  EXPECT_EQ(read, 0u);
  file().Release();
  EXPECT_FALSE(file().HasLocalHandle());
  EXPECT_TRUE(t_.Rows().empty());
}

TEST_P(TargetConformanceTest, FailedCreateIsReported) {
  fault_injection::FailCall("CreateFileW", path(), ERROR_ACCESS_DENIED);
  DenyAgentWriting();
  BreakBucket();
  Watch();
  ExpectOutcome(file().CreateForWrite(job()), GetParam().create);
  EXPECT_EQ(engine().m_Identity.m_bRunningAsSelf, 1);  // any identity retry switched back
}

TEST_P(TargetConformanceTest, MissingPieceFailsToOpen) {
  Watch();
  ExpectOutcome(file().OpenForRead(job()), GetParam().open);
}

TEST_P(TargetConformanceTest, FailedWriteIsReportedAndStopsTheJob) {
  CreateOrExpectFailure();
  fault_injection::FailCall("WriteFile", path(), ERROR_DISK_FULL);
  KillAgent();
  BreakBucket();
  Watch();
  DWORD written = 0;
  ExpectOutcome(file().Write(job(), "data", 4, &written), GetParam().write);
  RestartAgent();
  EXPECT_EQ(file().m_dwlFileWritten, 4u);  // counted whatever the outcome
  if (GetParam().finish.row != nullptr) {
    // The bytes were taken; storing them fails when the upload finishes.
    Watch();
    ExpectOutcome(file().Close(job(), nullptr), GetParam().finish);
  }
  EXPECT_EQ(engine().StopRequested(), 1);
  if (GetParam().bucket != Bucket::kNone) {
    EXPECT_EQ(Stored("Daily_4.KBF"), std::nullopt);
  }
}

TEST_P(TargetConformanceTest, FailedSeekAndReadAreReported) {
  OpenStoredOrExpectFailure(PatternBytes(100));
  fault_injection::FailCall("SetFilePointerEx", path(), ERROR_SEEK);
  fault_injection::FailCall("ReadFile", path(), ERROR_READ_FAULT);
  KillAgent();
  BreakBucket();
  Watch();
  ExpectOutcome(file().Seek(job(), 10, kSeekFromBeginning, true), GetParam().seek);
  Watch();
  uint8_t buffer[4];
  DWORD read = 9;
  ExpectOutcome(file().Read(job(), buffer, 4, &read), GetParam().read);
  EXPECT_EQ(read, 0u);
  RestartAgent();
}

TEST_P(TargetConformanceTest, FailedRenameKeepsTheWorkingName) {
  CreateOrExpectFailure();
  fault_injection::FailCall("MoveFileExW", path(), ERROR_ACCESS_DENIED);
  DenyAgentWriting();
  BreakBucket();
  const std::u16string final_name = dest_.Windows("Daily_4_001.KBF");
  Watch();
  ExpectOutcome(file().Close(job(), &final_name), GetParam().rename);
  EXPECT_FALSE(file().HasLocalHandle());
  EXPECT_EQ(engine().StopRequested(), GetParam().bucket != Bucket::kNone ? 1 : 0);
  if (GetParam().bucket != Bucket::kNone) return;  // an online object was never stored
  EXPECT_EQ(Stored("Daily_4.KBF").has_value(), GetParam().writes);
  EXPECT_EQ(Stored("Daily_4_001.KBF"), std::nullopt);
}

TEST_P(TargetConformanceTest, BytesThatCannotBeSentAtCloseFailTheClose) {
  if (!agent()) GTEST_SKIP() << "this kind sends every write at once";
  CreateOrExpectFailure();
  DWORD written = 0;
  // Taken and held back by the agent client, to go with later bytes.
  ASSERT_EQ(file().Write(job(), "data", 4, &written), 0);
  KillAgent();
  Watch();
  ExpectOutcome(file().Close(job(), nullptr), kAgentConnectionLost);
  EXPECT_EQ(engine().StopRequested(), 1);
  RestartAgent();
}

TEST_P(TargetConformanceTest, ClosingAndReleasingTwiceIsHarmless) {
  CreateOrExpectFailure();
  Watch();
  file().Release();
  file().Release();
  ExpectOutcome(file().Close(job(), nullptr), kNoFailure);
  ExpectOutcome(file().Close(job(), nullptr), kNoFailure);
  EXPECT_FALSE(file().HasLocalHandle());
  EXPECT_FALSE(file().DiscFileOpen());
}

TEST_P(TargetConformanceTest, FreeSpace) {
  fault_injection::SetFreeSpace(dest_.Windows(), kReportedFree, 1000ull << 20);
  // The agent measures the volume of the path's drive: its D: is the small
  // volume.
  if (agent()) engine().m_Target.m_strContainerPath = u"D:\\Backup\\Daily_4.KBF";
  EXPECT_EQ(file().FreeSpace(job()), GetParam().free_space);
  fault_injection::FailCall("GetDiskFreeSpaceExW", dest_.Windows(), ERROR_NOT_READY);
  KillAgent();
  EXPECT_EQ(file().FreeSpace(job()), GetParam().free_space_unknown);
  RestartAgent();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, TargetConformanceTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

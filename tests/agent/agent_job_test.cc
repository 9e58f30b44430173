// Jobs whose destination is a remote agent, run through the exports against
// a real OpenSSH server on loopback (root only; skipped otherwise): a full
// backup, an incremental one split into pieces, a restore of both sets that
// asks the host for the agent's credentials, and the failures a user meets:
// a wrong or declined password, an agent that is not there, a changed host
// key, and the server killed while a piece is written. A new chain keeps
// the earlier one on the agent until it is stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <list>
#include <map>
#include <string>

#include "include/kestrun.h"
#include "job/protected_text.h"
#include "platform/fault_injection.h"
#include "platform/text.h"
#include "tests/e2e_support.h"
#include "tests/restore/restore_fixture.h"
#include "tests/restore/tree_manifest.h"
#include "tests/support/ssh_server.h"

namespace {

namespace fs = std::filesystem;
using kestrun_test::SshServer;
using kestrun_test::TempFolder;

constexpr int32_t kJob = 7;
// The agent's host name, by which a restore logs on again.
constexpr const char* kAgentName = "localhost";
constexpr size_t kCredentialUnits = 260;
// Free space that holds a piece of about 3.5 MiB above the 10 MiB margin.
constexpr uint64_t kSplitFreeSpace = 10485760 + 3584 * 1024;

// The host side of a restore: records every call and answers the agent's
// credential question with `user` and `password`, or declines it.
struct CredentialHost {
  CredentialHost(std::string user_name, std::string user_password, bool declines = false)
      : user(std::move(user_name)), password(std::move(user_password)), decline(declines) {}

  std::string user;
  std::string password;
  bool decline = false;
  int credential_questions = 0;
  std::u16string asked_for;
  std::vector<HostCall> calls;

  static int32_t Callback(StatusRecord* record, void* user_data, void* reply) {
    auto* self = static_cast<CredentialHost*>(user_data);
    self->calls.push_back(HostCall{record->kind, record->code, record->percentage,
                                   record->system_error, record->error,
                                   record->text1 != nullptr ? record->text1 : u""});
    if (record->kind != kReportKindCredentials) return 0;
    ++self->credential_questions;
    if (self->decline || reply == nullptr) return 1;
    auto* request = static_cast<AgentCredentialRequest*>(reply);
    self->asked_for = request->host_name;
    CopyToField(request->user_name, kCredentialUnits, Utf8ToUtf16(self->user));
    CopyToField(request->password, kCredentialUnits, Utf8ToUtf16(self->password));
    return 0;
  }
};

class AgentJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Unavailable().empty()) GTEST_SKIP() << server_.Unavailable();
    if (!server_.Start()) GTEST_SKIP() << server_.Unavailable();
    host_.WriteSettings(server_.AgentSettings(host_.path() + "/known_hosts", true));
    server_.GiveToAccount(destination_.path());
  }
  void TearDown() override { fault_injection::Clear(); }

  void WriteJob(const std::string& agent_password, const std::u16string& set_password = u"set password",
                int backup_count = -1) {
    std::u16string sealed;
    ASSERT_EQ(SealProtectedText(Utf8ToUtf16(agent_password), &sealed), 0);
    JobOptions job;
    job.sources = {source_.path()};
    job.destination = destination_.path();
    job.compress = true;
    job.backup_count = backup_count;
    job.password = set_password;
    job.key_size = 256;
    job.media_type = "agent";
    job.destination_attributes = std::string(" host=\"") + kAgentName + "\" ip=\"127.0.0.1\" user=\"" +
                                 SshServer::kUser + "\" password=\"" + Utf8(sealed) + "\"";
    host_.WriteJob(kJob, job);
  }

  int32_t Backup(RecordingCallback& calls) { return RunBackupJob(kJob, calls); }
  int32_t Backup() {
    RecordingCallback calls;
    return Backup(calls);
  }

  std::list<BKCatalogEntry> Catalog() const {
    std::list<BKCatalogEntry> rows;
    EXPECT_EQ(GetAllCatalog(WindowsForm(destination_ / "File and Folder Backup.CAL").c_str(), rows), 0);
    return rows;
  }

  // Restores the newest version of every item (all its portions) below
  // `root`, as the host selects them: unchanged items from the first set,
  // changed ones from the second.
  int32_t Restore(const std::string& root, CredentialHost& host) {
    std::list<BKCatalogEntry> all = Catalog();
    std::map<std::u16string, int64_t> newest;
    for (const BKCatalogEntry& row : all) {
      int64_t& time = newest[row.path];
      time = std::max(time, row.backup_time);
    }
    std::list<BKCatalogEntry> rows;
    for (const BKCatalogEntry& row : all) {
      if (row.backup_time == newest[row.path]) rows.push_back(row);
    }
    return StartFileRestore(WindowsForm(root).c_str(), 0, &rows, u"", &host, &CredentialHost::Callback);
  }

  std::vector<LogRow> Log() const { return ReadLogRows(host_.LogPath()); }
  // The last error row of the log.
  LogRow LastError() const {
    std::vector<LogRow> rows = Log();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (it->level == 3) return *it;
    }
    return LogRow{};
  }

  SshServer server_;
  HostFolder host_;
  TempFolder source_{"kestrun-asrc"};
  TempFolder destination_{"kestrun-adst"};
  TempFolder restored_{"kestrun-aout"};
};

TEST_F(AgentJobTest, BackupsOnTheAgentRestoreExactly) {
  WriteFile(source_ / "notes/a.txt", "first version");
  WriteFile(source_ / "notes/b.txt", std::string(70000, 'b'));
  WriteFile(source_ / "large/noise.bin", Noise(5 * 1024 * 1024, 3));
  fs::create_directories(source_ / "empty");
  SetModifyTime(source_ / "notes/a.txt", 1500000000);
  WriteJob(server_.password());
  ASSERT_EQ(Backup(), 0) << Utf8(LastError().msg) << " " << LastError().error_code;
  // The pieces and the catalog copy are on the agent, written by its account.
  EXPECT_EQ(PiecesIn(destination_.path()).size(), 1u);
  EXPECT_TRUE(Exists(destination_ / "File and Folder Backup.CAL"));
  EXPECT_EQ(fs::status(destination_ / "File and Folder Backup.CAL").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const BKCatalogEntry& row : Catalog()) {
    EXPECT_EQ(row.backup_type, kTargetAgentFile);
    EXPECT_EQ(row.agent_name, Utf8ToUtf16(kAgentName));
  }

  // The second run is incremental and, with little room on the agent,
  // split into pieces. Sets are told apart by their start second.
  const time_t first_second = time(nullptr);
  while (time(nullptr) == first_second) usleep(20000);
  WriteFile(source_ / "notes/a.txt", "second version, longer");
  WriteFile(source_ / "large/more.bin", Noise(4 * 1024 * 1024, 9));
  SetModifyTime(source_ / "notes/a.txt", 1600000000);
  // The agent measures the volume root of the destination, C:.
  fault_injection::SetFreeSpace(u"C:\\", kSplitFreeSpace, 1ull << 34);
  ASSERT_EQ(Backup(), 0) << Utf8(LastError().msg) << " " << LastError().error_code;
  fault_injection::Clear();
  std::vector<std::string> pieces = PiecesIn(destination_.path());
  EXPECT_GE(pieces.size(), 3u);
  EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(),
                          [](const std::string& p) { return p.find("_001.KBF") != std::string::npos; }));
  ExpectPiecesAgreeWithCatalog(destination_.path(), destination_ / "File and Folder Backup.CAL");
  std::list<BKCatalogEntry> rows = Catalog();
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const BKCatalogEntry& r) { return r.state == 1; }));

  // Both sets come back, the credential question answered once for the one
  // agent.
  CredentialHost host{SshServer::kUser, server_.password()};
  ASSERT_EQ(Restore(restored_.path(), host), 0) << Utf8(LastError().msg) << " " << LastError().error_code;
  EXPECT_EQ(host.credential_questions, 1);
  EXPECT_EQ(host.asked_for, Utf8ToUtf16(kAgentName));
  ExpectSameTree(TakeManifest(source_.path()), TakeManifest(restored_.path() + source_.path()));
}

TEST_F(AgentJobTest, AJobThatStartsOverRemovesItsOldPiecesOnTheAgent) {
  WriteFile(source_ / "a.txt", "a");
  WriteJob(server_.password());
  ASSERT_EQ(Backup(), 0);
  const time_t first_second = time(nullptr);
  while (time(nullptr) == first_second) usleep(20000);
  WriteFile(source_ / "b.txt", "b");
  WriteJob(server_.password(), u"set password", 1);
  ASSERT_EQ(Backup(), 0);
  ASSERT_TRUE(Exists(destination_ / "File and Folder Backup_2.KBF"));

  // A changed password starts the job over as run 1: the pieces of the
  // old chain go, on the agent too.
  WriteJob(server_.password(), u"another password", 2);
  ASSERT_EQ(Backup(), 0) << Utf8(LastError().msg);
  EXPECT_FALSE(Exists(destination_ / "File and Folder Backup_2.KBF"));
  EXPECT_EQ(PiecesIn(destination_.path()).size(), 1u);
  for (const BKCatalogEntry& row : Catalog()) EXPECT_EQ(row.state, 0);
}

// Every file in the agent's destination folder by name, with its bytes.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename()] = ReadFile(entry.path());
  }
  return files;
}

// The files of `folder` are `expected`, by name and bytes; a difference is
// told by name.
void ExpectFiles(const std::map<std::string, std::string>& expected, const fs::path& folder,
                 const std::string& what) {
  const std::map<std::string, std::string> actual = FilesIn(folder);
  std::vector<std::string> expected_names;
  std::vector<std::string> actual_names;
  for (const auto& [name, bytes] : expected) expected_names.push_back(name);
  for (const auto& [name, bytes] : actual) actual_names.push_back(name);
  EXPECT_EQ(actual_names, expected_names) << what;
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    EXPECT_TRUE(found != actual.end() && found->second == bytes) << what << ": " << name << " changed";
  }
}

TEST_F(AgentJobTest, ANewChainThatFailsKeepsTheOldOneOnTheAgent) {
  WriteFile(source_ / "a.txt", "first version");
  WriteFile(source_ / "big.bin", Noise(3 * 1024 * 1024, 11));
  WriteJob(server_.password());
  ASSERT_EQ(Backup(), 0) << Utf8(LastError().msg);
  const time_t first_second = time(nullptr);
  while (time(nullptr) == first_second) usleep(20000);
  WriteFile(source_ / "a.txt", "second version, longer");
  WriteJob(server_.password(), u"set password", 1);
  ASSERT_EQ(Backup(), 0) << Utf8(LastError().msg);
  const Manifest stored = TakeManifest(source_.path());
  const std::map<std::string, std::string> earlier = FilesIn(destination_.path());
  ASSERT_EQ(earlier.size(), 3u);  // _1.KBF, _2.KBF and the catalog copy
  WriteFile(source_ / "c.txt", "third");

  // A changed password starts a new chain; each run ends after it has
  // logged on to the agent.
  struct Case {
    const char* what;
    uint64_t free_bytes;  // 0: as the agent measures it
    bool cancel_while_writing;
    int32_t result;
  };
  const Case cases[] = {
      {"not enough space at the start", 5ull << 20, false, kResultNoSpace},
      {"cancelled while the first piece is written", 0, true, 44},
  };
  for (const Case& c : cases) {
    WriteJob(server_.password(), u"another password", 2);
    if (c.free_bytes != 0) fault_injection::SetFreeSpace(u"C:\\", c.free_bytes, 1ull << 34);
    RecordingCallback calls;
    calls.answer = [&c](const HostCall& call) {
      const bool writing = call.kind == kReportKindBackup && call.code == kReportCodeProgress &&
                           call.percentage > 0;
      return c.cancel_while_writing && writing ? 44 : 0;
    };
    EXPECT_EQ(Backup(calls), c.result) << c.what;
    fault_injection::Clear();
    // The earlier pieces and catalog copy are back under their names, byte
    // for byte, and nothing of the failed run is left beside them.
    ExpectFiles(earlier, destination_.path(), c.what);
  }

  // A run that loses the agent cannot put the earlier chain back; the next
  // run that starts the new chain settles it with its own.
  RecordingCallback killing;
  bool killed = false;
  killing.answer = [&](const HostCall& call) {
    if (!killed && call.kind == kReportKindBackup && call.code == kReportCodeProgress &&
        call.percentage > 0) {
      server_.Stop();
      killed = true;
    }
    return 0;
  };
  EXPECT_EQ(Backup(killing), 64);  // ERROR_NETNAME_DELETED
  ASSERT_TRUE(killed);
  EXPECT_FALSE(Exists(destination_ / "File and Folder Backup_2.KBF"));
  EXPECT_TRUE(Exists(destination_ / "File and Folder Backup_2.KBF.previous"));
  ASSERT_TRUE(server_.Start());
  fault_injection::SetFreeSpace(u"C:\\", 5ull << 20, 1ull << 34);
  EXPECT_EQ(Backup(), kResultNoSpace);
  fault_injection::Clear();
  ExpectFiles(earlier, destination_.path(), "after the run that lost the agent");

  CredentialHost host{SshServer::kUser, server_.password()};
  ASSERT_EQ(Restore(restored_.path(), host), 0) << Utf8(LastError().msg) << " " << LastError().error_code;
  ExpectSameTree(stored, TakeManifest(restored_.path() + source_.path()));

  // A new chain that is stored removes the earlier one from the agent.
  WriteJob(server_.password(), u"another password", 2);
  ASSERT_EQ(Backup(), 0) << Utf8(LastError().msg);
  const std::map<std::string, std::string> now = FilesIn(destination_.path());
  EXPECT_EQ(now.size(), 2u);
  EXPECT_EQ(now.count("File and Folder Backup_1.KBF"), 1u);
  EXPECT_EQ(now.count("File and Folder Backup.CAL"), 1u);
  for (const BKCatalogEntry& row : Catalog()) EXPECT_EQ(row.state, 0);
}

TEST_F(AgentJobTest, FailuresSayWhy) {
  WriteFile(source_ / "a.txt", "a");

  WriteJob("not the password");
  EXPECT_EQ(Backup(), static_cast<int32_t>(1326));  // ERROR_LOGON_FAILURE
  LogRow row = LastError();
  EXPECT_EQ(row.msg, u"Log on agent error.");
  EXPECT_EQ(row.error_code, 1326);
  EXPECT_EQ(row.is_sys, 1);
  EXPECT_TRUE(PiecesIn(destination_.path()).empty());

  WriteJob(server_.password());
  ASSERT_EQ(Backup(), 0);

  // The restore's credential question: declined, then answered wrongly.
  CredentialHost declining{SshServer::kUser, server_.password(), true};
  EXPECT_EQ(Restore(restored_.path(), declining), 97);
  EXPECT_EQ(declining.credential_questions, 1);
  CredentialHost wrong{SshServer::kUser, "wrong"};
  EXPECT_EQ(Restore(restored_.path(), wrong), 1326);
  EXPECT_EQ(LastError().msg, u"Log on agent error.");
  EXPECT_FALSE(Exists(restored_.path() + source_.path() + "/a.txt"));

  // A changed host key is refused, even though new keys are accepted.
  server_.Stop();
  ASSERT_TRUE(server_.ReplaceHostKey());
  ASSERT_TRUE(server_.Start());
  EXPECT_EQ(Backup(), 1397);  // ERROR_MUTUAL_AUTH_FAILED
  EXPECT_EQ(LastError().msg, u"Log on agent error.");

  // Nobody there.
  server_.Stop();
  EXPECT_EQ(Backup(), 1225);  // ERROR_CONNECTION_REFUSED
  EXPECT_EQ(LastError().error_code, 1225);
}

TEST_F(AgentJobTest, AServerKilledMidPieceFailsTheJobAndARerunWorks) {
  WriteFile(source_ / "big.bin", Noise(12 * 1024 * 1024, 5));
  WriteFile(source_ / "small.txt", "small");
  WriteJob(server_.password());
  RecordingCallback calls;
  bool killed = false;
  calls.answer = [&](const HostCall& call) {
    // The first progress report of the data: the container is open and
    // being written.
    if (!killed && call.kind == kReportKindBackup && call.code == kReportCodeProgress &&
        call.percentage > 0) {
      server_.Stop();
      killed = true;
    }
    return 0;
  };
  const int32_t result = Backup(calls);
  ASSERT_TRUE(killed);
  EXPECT_EQ(result, 64);  // ERROR_NETNAME_DELETED
  EXPECT_EQ(LastError().msg, u"Write file to agent error.");
  EXPECT_EQ(LastError().error_code, 64);
  EXPECT_FALSE(Exists(destination_ / "File and Folder Backup.CAL"));

  ASSERT_TRUE(server_.Start());
  ASSERT_EQ(Backup(), 0) << Utf8(LastError().msg) << " " << LastError().error_code;
  CredentialHost host{SshServer::kUser, server_.password()};
  ASSERT_EQ(Restore(restored_.path(), host), 0);
  ExpectSameTree(TakeManifest(source_.path()), TakeManifest(restored_.path() + source_.path()));
}

}  // namespace

// The agent client against a real OpenSSH server on loopback (root only):
// log-on outcomes, every file call, the agent's drive map, and failures of
// the connection and of the agent's volume.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/drive_map.h"
#include "base/text.h"
#include "components/farlink/agent_paths.h"
#include "components/farlink/farlink.h"
#include "platform/files.h"
#include "platform/win_error.h"
#include "tests/support/ssh_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmpfs_mount.h"

namespace {

using kestrun_test::ScopedHostFolder;
using kestrun_test::SshServer;
using kestrun_test::TempFolder;

constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericReadWrite = 0xC0000000u;
constexpr DWORD kCatalogCopyAccess = 0x120116u;
constexpr DWORD kCreateNew = 1;
constexpr DWORD kCreateAlways = 2;
constexpr DWORD kOpenExisting = 3;

TEST(AgentPathsTest, EnginePathsBecomeAgentPaths) {
  DriveMap drives;
  drives.Map(u'D', "/srv/backup");
  const struct {
    const char16_t* path;
    DWORD error;
    const char* agent;
  } cases[] = {
      {u"C:\\srv\\backups\\Daily_4.KBF", 0, "/srv/backups/Daily_4.KBF"},
      {u"c:/srv//./x", 0, "/srv/x"},
      {u"C:\\", 0, "/"},
      {u"C:", 0, "/"},
      {u"D:\\", 0, "/srv/backup"},
      {u"d:\\set\\a.KBF", 0, "/srv/backup/set/a.KBF"},
      {u"D:\\..\\..\\etc\\passwd", 0, "/srv/backup/etc/passwd"},  // never above the drive
      {u"\\\\?\\C:\\x\\..\\y", 0, "/y"},
      {u"C:\\a\xF05C" u"b\\\xDCFF", 0, "/a\\b/\xFF"},  // escaped names back to their bytes
      {u"\\\\server\\share\\x", ERROR_BAD_NETPATH, ""},
      {u"E:\\x", ERROR_PATH_NOT_FOUND, ""},
      {u"relative\\x", ERROR_PATH_NOT_FOUND, ""},
      {u"", ERROR_PATH_NOT_FOUND, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    std::string agent = "untouched";
    EXPECT_EQ(AgentPathFromWindows(c.path, drives, &agent), c.error);
    if (c.error == 0) {
      EXPECT_EQ(agent, c.agent);
    }
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A host folder whose settings point the client at `server`, with a
// known-hosts file of its own.
class AgentClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Unavailable().empty()) GTEST_SKIP() << server_.Unavailable();
    if (!server_.Start()) GTEST_SKIP() << server_.Unavailable();
    ASSERT_TRUE(AgentInit());
    initialised_ = true;
    Settings(true);
    server_.GiveToAccount(files_.path());
  }
  void TearDown() override {
    if (session_ != 0) AgentLogoff(session_);
    if (initialised_) AgentFini();
  }

  void Settings(bool accept_new, const std::string& more = "") {
    WriteText(host_.Linux("IOrvane.ini"), server_.AgentSettings(known_hosts(), accept_new) + more);
  }
  std::string known_hosts() const { return host_.Linux("known_hosts"); }

  AGENT_SESSION Logon(const std::string& password) {
    return AgentLogonW(u"127.0.0.1", 10002, Utf8ToUtf16(SshServer::kUser).c_str(),
                       Utf8ToUtf16(password).c_str());
  }
  void LogonOrFail() {
    session_ = Logon(server_.password());
    ASSERT_NE(session_, 0u) << "logon error " << GetLastError();
  }
  std::u16string Engine(const std::string& relative) { return files_.Windows(relative); }

  SshServer server_;
  TempFolder host_{"kestrun-agent-host"};
  ScopedHostFolder host_scope_{host_.path()};
  TempFolder files_{"kestrun-agent-files"};
  AGENT_SESSION session_ = 0;
  bool initialised_ = false;
};

size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST_F(AgentClientTest, LogonOutcomesSayWhy) {
  const size_t descriptors = OpenDescriptors();
  // An unknown host is refused unless new keys are accepted; nothing is
  // recorded then.
  Settings(false);
  EXPECT_EQ(Logon(server_.password()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_TRUST_FAILURE);
  EXPECT_FALSE(std::filesystem::exists(known_hosts()));

  // Accepted, the key is recorded, and afterwards known.
  Settings(true);
  AGENT_SESSION first = Logon(server_.password());
  ASSERT_NE(first, 0u) << GetLastError();
  EXPECT_TRUE(AgentLogoff(first));
  EXPECT_FALSE(AgentLogoff(first));  // a handle names nothing once ended
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_NE(ReadText(known_hosts()).find("ssh-ed25519"), std::string::npos);
  Settings(false);
  AGENT_SESSION again = Logon(server_.password());
  EXPECT_NE(again, 0u) << GetLastError();
  AgentLogoff(again);

  EXPECT_EQ(Logon("wrong-" + server_.password()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
  EXPECT_EQ(AgentLogonW(u"127.0.0.1", 10002, u"nobody-here", u"x"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);

  // A changed host key is refused even when new keys are accepted.
  Settings(true);
  server_.Stop();
  ASSERT_TRUE(server_.ReplaceHostKey());
  ASSERT_TRUE(server_.Start()) << server_.Unavailable();
  const std::string recorded = ReadText(known_hosts());
  EXPECT_EQ(Logon(server_.password()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MUTUAL_AUTH_FAILED);
  EXPECT_EQ(ReadText(known_hosts()), recorded);

  // Nobody listening, and a name that does not resolve.
  server_.Stop();
  EXPECT_EQ(Logon(server_.password()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);
  EXPECT_EQ(AgentLogonW(u"no-such-host.invalid", 10002, u"a", u"b"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  // No connection, made or refused, leaves its socket behind.
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(AgentClientTest, FileCallsWorkOnTheAgentsFiles) {
  LogonOrFail();
  // A new file in folders that do not exist yet.
  const std::u16string piece = Engine("set/deeper/Daily_4.KBF");
  AGENT_HANDLE file = AgentCreateFileW(session_, piece.c_str(), kGenericReadWrite, 1, kCreateAlways, 0);
  ASSERT_NE(file, 0u) << GetLastError();
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  DWORD written = 0;
  ASSERT_TRUE(AgentWriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written));
  EXPECT_EQ(written, data.size());
  // Rewrite a part in the middle, then read from the end backwards.
  LARGE_INTEGER position{};
  ASSERT_TRUE(AgentSetFilePointerEx(file, 1000, 0, &position, 0));
  EXPECT_EQ(position.QuadPart, 1000);
  ASSERT_TRUE(AgentWriteFile(file, "XYZ", 3, &written));
  data.replace(1000, 3, "XYZ");
  ASSERT_TRUE(AgentSetFilePointerEx(file, static_cast<DWORD>(-142), -1, &position, 2));
  EXPECT_EQ(position.QuadPart, static_cast<LONGLONG>(data.size() - 142));
  std::string tail(500, '\0');
  DWORD read = 0;
  ASSERT_TRUE(AgentReadFile(file, tail.data(), 500, &read));
  EXPECT_EQ(read, 142u);
  EXPECT_TRUE(tail.substr(0, 142) == data.substr(data.size() - 142));
  EXPECT_FALSE(AgentSetFilePointerEx(file, static_cast<DWORD>(-1), -1, &position, 0));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(AgentCloseHandle(session_, file));
  EXPECT_FALSE(AgentWriteFile(file, "x", 1, &written));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ReadText(files_ / "set/deeper/Daily_4.KBF") == data);
  struct stat info;
  ASSERT_EQ(stat((files_ / "set/deeper/Daily_4.KBF").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, server_.uid());

  // Renaming replaces a file of the new name.
  WriteText(files_ / "set/deeper/Daily_4_001.KBF", "old");
  ASSERT_TRUE(AgentMoveFile(session_, piece.c_str(), Engine("set/deeper/Daily_4_001.KBF").c_str()));
  EXPECT_TRUE(ReadText(files_ / "set/deeper/Daily_4_001.KBF") == data);
  EXPECT_FALSE(std::filesystem::exists(files_ / "set/deeper/Daily_4.KBF"));

  // Opening: a missing file, a missing folder, an existing file for reading,
  // a new file that must not exist yet.
  EXPECT_EQ(AgentCreateFileW(session_, piece.c_str(), kGenericRead, 1, kOpenExisting, 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(AgentCreateFileW(session_, Engine("nothing/x.KBF").c_str(), kGenericRead, 1,
                             kOpenExisting, 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  const std::u16string renamed = Engine("set/deeper/Daily_4_001.KBF");
  EXPECT_EQ(AgentCreateFileW(session_, renamed.c_str(), kGenericReadWrite, 1, kCreateNew, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  file = AgentCreateFileW(session_, renamed.c_str(), kGenericRead, 1, kOpenExisting, 1);
  ASSERT_NE(file, 0u);
  EXPECT_FALSE(AgentWriteFile(file, "x", 1, &written));  // opened for reading only
  std::string back(data.size() + 10, '\0');
  ASSERT_TRUE(AgentReadFile(file, back.data(), static_cast<DWORD>(back.size()), &read));
  EXPECT_EQ(read, data.size());
  EXPECT_TRUE(back.substr(0, read) == data);
  // Logging off closes what is still open.
  AgentLogoff(session_);
  EXPECT_FALSE(AgentReadFile(file, back.data(), 1, &read));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  session_ = 0;

  // The catalog copy's access writes a new file.
  LogonOrFail();
  file = AgentCreateFileW(session_, Engine("File and Folder Backup.CAL").c_str(), kCatalogCopyAccess,
                          1, kCreateAlways, 0);
  ASSERT_NE(file, 0u) << GetLastError();
  ASSERT_TRUE(AgentWriteFile(file, "catalog", 7, &written));
  AgentCloseHandle(session_, file);
  EXPECT_EQ(ReadText(files_ / "File and Folder Backup.CAL"), "catalog");

  // Removing a whole tree, with a link in it that is not followed.
  TempFolder outside;
  WriteText(outside / "keep", "keep");
  std::filesystem::create_symlink(outside.path(), files_ / "set/link");
  EXPECT_TRUE(AgentRemovePath(session_, Engine("set").c_str()));
  EXPECT_FALSE(std::filesystem::exists(files_ / "set"));
  EXPECT_EQ(ReadText(outside / "keep"), "keep");
  EXPECT_FALSE(AgentRemovePath(session_, Engine("set").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(AgentClientTest, DriveMapAndFreeSpaceOfTheAgentsVolume) {
  // A small volume of its own, mounted before the server starts so that it
  // shows in the server's namespace, on the agent's drive D:.
  server_.Stop();
  TempFolder volume;
  kestrun_test::ScopedTmpfs volume_mount(volume.path(), "size=4m,mode=0777");
  ASSERT_TRUE(volume_mount.ok()) << volume_mount.error();
  ASSERT_TRUE(server_.Start()) << server_.Unavailable();
  Settings(true, "[AGENT_DRIVES]\nD=" + volume.path() + "/\n");
  LogonOrFail();

  DWORD sectors = 0, bytes = 0, free_clusters = 0, total = 0;
  ASSERT_TRUE(AgentGetDiskFreeSpace(session_, u"D:\\", &sectors, &bytes, &free_clusters, &total));
  EXPECT_EQ(uint64_t{sectors} * bytes * free_clusters, 4u << 20);
  EXPECT_EQ(uint64_t{sectors} * bytes * total, 4u << 20);
  EXPECT_FALSE(AgentGetDiskFreeSpace(session_, u"E:\\", &sectors, &bytes, &free_clusters, &total));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // A full volume: the write fails and says so.
  AGENT_HANDLE file =
      AgentCreateFileW(session_, u"D:\\big.KBF", kGenericReadWrite, 1, kCreateAlways, 0);
  ASSERT_NE(file, 0u) << GetLastError();
  EXPECT_TRUE(std::filesystem::exists(volume / "big.KBF"));
  std::vector<char> block(1 << 20, 'x');
  DWORD written = 0;
  BOOL ok = TRUE;
  for (int i = 0; i < 6 && ok; ++i) ok = AgentWriteFile(file, block.data(), 1 << 20, &written);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  AgentCloseHandle(session_, file);
}

TEST_F(AgentClientTest, AServerThatGoesAwayFailsEveryCall) {
  LogonOrFail();
  AGENT_HANDLE file =
      AgentCreateFileW(session_, Engine("x.KBF").c_str(), kGenericReadWrite, 1, kCreateAlways, 0);
  ASSERT_NE(file, 0u);
  AGENT_HANDLE gathered =
      AgentCreateFileW(session_, Engine("z.KBF").c_str(), kGenericReadWrite, 1, kCreateAlways, 0);
  ASSERT_NE(gathered, 0u);
  DWORD written = 0;
  ASSERT_TRUE(AgentWriteFile(file, "abc", 3, &written));
  LARGE_INTEGER position{};
  ASSERT_TRUE(AgentSetFilePointerEx(file, 0, 0, &position, 1));  // sends "abc"
  // Taken, but held back to go with later bytes.
  ASSERT_TRUE(AgentWriteFile(gathered, "held", 4, &written));
  EXPECT_EQ(written, 4u);
  server_.Stop();
  // The bytes held back cannot be sent any more: closing says so.
  EXPECT_FALSE(AgentCloseHandle(session_, gathered));
  EXPECT_EQ(GetLastError(), ERROR_NETNAME_DELETED);
  EXPECT_EQ(ReadText(files_ / "x.KBF"), "abc");
  EXPECT_FALSE(AgentWriteFile(file, "def", 3, &written));
  EXPECT_EQ(GetLastError(), ERROR_NETNAME_DELETED);
  EXPECT_EQ(written, 0u);
  DWORD read = 0;
  char buffer[4];
  EXPECT_FALSE(AgentReadFile(file, buffer, 4, &read));
  EXPECT_EQ(GetLastError(), ERROR_NETNAME_DELETED);
  DWORD a, b, c, d;
  EXPECT_FALSE(AgentGetDiskFreeSpace(session_, u"C:\\", &a, &b, &c, &d));
  EXPECT_EQ(GetLastError(), ERROR_NETNAME_DELETED);
  EXPECT_EQ(AgentCreateFileW(session_, Engine("y.KBF").c_str(), kGenericReadWrite, 1, kCreateAlways, 0),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_NETNAME_DELETED);
  AgentCloseHandle(session_, file);
  // After a restart a new logon works.
  ASSERT_TRUE(server_.Start());
  AgentLogoff(session_);
  LogonOrFail();
}

}  // namespace

// Backups into online storage and restores from it, end to end through the
// job exports: a real S3 server on loopback (and the local folder bucket),
// with what was stored checked by an independent client (s3cmd).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>

#include "include/kestrun.h"
#include "platform/fault_injection.h"
#include "platform/win_error.h"
#include "tests/e2e_support.h"
#include "tests/restore/restore_fixture.h"
#include "tests/restore/tree_manifest.h"
#include "tests/support/s3_server.h"

namespace {

namespace fs = std::filesystem;
using kestrun_test::S3Client;
using kestrun_test::S3Server;
using kestrun_test::TempFolder;

constexpr char kContainer1[] = "File and Folder Backup_1.KBF";
constexpr char kCatalog1[] = "File and Folder Backup_1.CAL";
constexpr char kContainer2[] = "File and Folder Backup_2.KBF";
constexpr char kCatalog2[] = "File and Folder Backup_2.CAL";

// A file of `megabytes` MiB, half noise and half zeros in 64 KiB runs, so
// that compressed it still spans many upload parts; written in slices.
void WriteLargeFile(const std::string& path, size_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  const std::string noise = Noise(64 * 1024, 11);
  const std::string zeros(64 * 1024, '\0');
  for (size_t i = 0; i < megabytes * 8; ++i) {
    out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
}

bool SameContent(const std::string& a, const std::string& b) {
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  if (!left || !right) return false;
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  while (true) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount()) return false;
    if (left.gcount() == 0) return true;
    if (x.compare(0, static_cast<size_t>(left.gcount()), y, 0, static_cast<size_t>(left.gcount())) != 0)
      return false;
  }
}

class OnlineBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    if (!S3Client::Available()) GTEST_SKIP() << "s3cmd is not installed";
    client_ = std::make_unique<S3Client>(server_);
    UseServer(S3Server::kAccessKey);
    setenv("AWS_SECRET_ACCESS_KEY", S3Server::kSecretKey, 1);
  }
  void TearDown() override {
    unsetenv("AWS_SECRET_ACCESS_KEY");
    fault_injection::Clear();
  }

  void UseServer(const std::string& access_key) {
    host_.WriteSettings("[CLOUD]\nendpoint=" + server_.endpoint() + "\nbucket=" +
                        server_.bucket() + "\naccess_key_id=" + access_key + "\n");
  }

  // Writes job 1 backing up `sources` to online storage.
  void WriteJob(const std::vector<std::string>& sources, bool encrypted) {
    JobOptions job;
    job.sources = sources;
    job.destination = unused_destination_.path() + "/never-made";
    job.media_type = "online_storage";
    job.compress = true;
    if (encrypted) {
      job.password = u"correct horse";
      job.key_size = 256;
    }
    host_.WriteJob(1, job);
  }

  // The rows of a catalog object fetched with the independent client.
  std::list<BKCatalogEntry> CatalogRows(const std::string& name) {
    std::optional<std::string> bytes = client_->Get(name);
    EXPECT_TRUE(bytes.has_value()) << name;
    const std::string path = downloads_ / name;
    WriteFile(path, bytes.value_or(""));
    std::list<BKCatalogEntry> rows;
    EXPECT_EQ(GetAllCatalog(WindowsForm(path).c_str(), rows), 0);
    return rows;
  }

  // Restores `rows` below the folder `below` of the restore folder.
  int32_t RestoreAll(std::list<BKCatalogEntry>& rows, const std::string& below) {
    RestoreHost calls;
    fs::create_directories(restored_ / below);
    const std::u16string root = WindowsForm(restored_ / below) + u"\\";
    return StartFileRestore(root.c_str(), 0, &rows, u"", &calls, &RestoreHost::Callback);
  }

  S3Server server_;
  std::unique_ptr<S3Client> client_;
  HostFolder host_;
  TempFolder source_{"kestrun-osrc"};
  TempFolder large_{"kestrun-olarge"};
  TempFolder restored_{"kestrun-oout"};
  TempFolder downloads_{"kestrun-odl"};
  TempFolder unused_destination_{"kestrun-odst"};
};

TEST_F(OnlineBackupTest, FullAndIncrementalSetsRestoreByteForByte) {
  WriteFile(source_ / "notes.txt", "first version\n");
  WriteFile(source_ / "a/b/deep.bin", Noise(200000, 3));
  WriteFile(source_ / "with spaces %s.txt", "named");
  fs::create_directories(source_ / "empty");
  WriteLargeFile(large_ / "large.bin", 300);
  WriteJob({source_.path(), large_.path()}, true);

  const Manifest first_version = TakeManifest(source_.path());
  RecordingCallback first;
  ASSERT_EQ(RunBackupJob(1, first), 0);
  EXPECT_EQ(client_->List(), (std::vector<std::string>{kCatalog1, kContainer1}));
  EXPECT_FALSE(fs::exists(unused_destination_ / "never-made")) << "a local folder was made";

  // The container object is a whole, final piece, read by another client.
  std::optional<std::string> container = client_->Get(kContainer1);
  ASSERT_TRUE(container.has_value());
  WriteFile(downloads_ / kContainer1, *container);
  PieceTrailerView trailer = ReadPieceTrailer(downloads_ / kContainer1);
  EXPECT_TRUE(trailer.ok);
  EXPECT_TRUE(trailer.final_piece);
  container.reset();

  // An incremental run stores only what changed, as a second set.
  WriteFile(source_ / "notes.txt", "second version, longer\n");
  SetModifyTime(source_ / "notes.txt", 2000000000);
  WriteFile(source_ / "a/new.txt", "added");
  RecordingCallback second;
  ASSERT_EQ(RunBackupJob(1, second), 0);
  EXPECT_EQ(client_->List(),
            (std::vector<std::string>{kCatalog1, kContainer1, kCatalog2, kContainer2}));

  // Each set restores from its container object as it was backed up.
  std::list<BKCatalogEntry> first_set, second_set;
  for (const BKCatalogEntry& row : CatalogRows(kCatalog2)) {
    EXPECT_EQ(row.backup_type, kTargetOnlineObject);
    const bool second = Utf8(row.belong).find(kContainer2) != std::string::npos;
    (second ? second_set : first_set).push_back(row);
  }
  ASSERT_EQ(RestoreAll(first_set, "one"), 0);
  ExpectSameTree(first_version, TakeManifest(restored_ / ("one" + source_.path())));
  EXPECT_TRUE(SameContent(large_ / "large.bin", restored_ / ("one" + large_.path() + "/large.bin")));

  ASSERT_EQ(RestoreAll(second_set, "two"), 0);
  const std::string two = restored_ / ("two" + source_.path());
  EXPECT_EQ(ReadFile(two + "/notes.txt"), "second version, longer\n");
  EXPECT_EQ(ReadFile(two + "/a/new.txt"), "added");
  EXPECT_FALSE(Exists(two + "/a/b/deep.bin")) << "an unchanged file was stored again";
}

TEST_F(OnlineBackupTest, ServerGoneMidUploadFailsTheJobAndStoresNothing) {
  // 40 MiB goes up in parts while the walk runs; 1 MiB in one request when
  // the container is closed, after the last item.
  for (size_t megabytes : {40, 1}) {
    SCOPED_TRACE(megabytes);
    S3Server server;
    ASSERT_TRUE(server.ok()) << server.why();
    host_.WriteSettings("[CLOUD]\nendpoint=" + server.endpoint() + "\nbucket=" + server.bucket() +
                        "\naccess_key_id=" + S3Server::kAccessKey + "\n");
    fs::remove_all(source_ / "data");
    fs::create_directories(source_ / "data");
    WriteLargeFile(source_ / "data/large.bin", megabytes);
    WriteJob({source_ / "data"}, false);
    RecordingCallback host;
    host.answer = [&](const HostCall& call) {
      // The first progress report comes once the container object is open.
      if (call.kind == kReportKindBackup && call.code == kReportCodeProgress) server.Stop();
      return 0;
    };
    const size_t rows_before = ReadLogRows(host_.LogPath()).size();
    EXPECT_EQ(RunBackupJob(1, host), static_cast<int32_t>(ERROR_BAD_NETPATH));
    std::vector<LogRow> rows = ReadLogRows(host_.LogPath());
    std::vector<std::u16string> errors;
    for (size_t i = rows_before; i < rows.size(); ++i) {
      if (rows[i].level == 3) errors.push_back(rows[i].msg);
    }
    // The job ends at the failed upload: it neither goes on to the catalog
    // nor reports success.
    EXPECT_EQ(errors, std::vector<std::u16string>{u"Write file to S3 error."});
    EXPECT_EQ(server.StoredObjects(), std::vector<std::string>{});
  }
}

TEST_F(OnlineBackupTest, WrongCredentialsFailBeforeAnythingIsStored) {
  WriteFile(source_ / "notes.txt", "text");
  WriteJob({source_.path()}, false);
  UseServer("NOBODY");
  RecordingCallback host;
  EXPECT_EQ(RunBackupJob(1, host), kResultCannotOpen);
  std::vector<LogRow> rows = ReadLogRows(host_.LogPath());
  bool logged = false;
  for (const LogRow& row : rows) {
    logged |= row.msg == u"Create file error." && row.error_code == static_cast<int32_t>(ERROR_LOGON_FAILURE);
  }
  EXPECT_TRUE(logged) << "no \"Create file error.\" with ERROR_LOGON_FAILURE";
  EXPECT_EQ(client_->List(), std::vector<std::string>{});
}

// With nothing configured the bucket is the host folder's Cloud folder; a
// backup larger than the space the destination reports is not split.
TEST(OnlineLocalBucketTest, DefaultBucketNeverSplits) {
  HostFolder host;
  TempFolder source("kestrun-osrc");
  TempFolder unused("kestrun-odst");
  WriteFile(source / "noise.bin", Noise(24 << 20, 5));
  JobOptions job;
  job.sources = {source.path()};
  job.destination = unused.path();
  job.media_type = "online_storage";
  host.WriteJob(1, job);
  fault_injection::SetFreeSpace(WindowsForm(unused.path()), 11 << 20, 1ull << 34);
  fault_injection::SetFreeSpace(WindowsForm(host.path()), 11 << 20, 1ull << 34);
  RecordingCallback calls;
  ASSERT_EQ(RunBackupJob(1, calls), 0);
  fault_injection::Clear();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(host.path() + "/Cloud"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kCatalog1, kContainer1}));
  EXPECT_GT(fs::file_size(host.path() + "/Cloud/" + kContainer1), 24u << 20);
  EXPECT_EQ(calls.Count(6, 5), 0) << "asked for another piece";
}

// A catalog object that cannot be stored fails the job: the run does not
// count, and the next one starts from the same kept catalog.
TEST(OnlineLocalBucketTest, CatalogThatCannotBeStoredFailsTheJob) {
  HostFolder host;
  TempFolder source("kestrun-osrc");
  TempFolder unused("kestrun-odst");
  WriteFile(source / "notes.txt", "text");
  JobOptions job;
  job.sources = {source.path()};
  job.destination = unused.path();
  job.media_type = "online_storage";
  host.WriteJob(1, job);
  // A folder where the catalog object would go: it cannot be replaced.
  fs::create_directories(host.path() + "/Cloud/" + kCatalog1);
  RecordingCallback calls;
  EXPECT_EQ(RunBackupJob(1, calls), static_cast<int32_t>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(LogHas(ReadLogRows(host.LogPath()), u"Write file to S3 error."));
  EXPECT_TRUE(Exists(host.path() + "/Cloud/" + kContainer1));
  EXPECT_FALSE(Exists(host.KeptCatalogPath()));
  EXPECT_EQ(ReadFile(host.JobPath(1)).find("backup_count=\"1\""), std::string::npos);
}

// A backup that recorded nothing keeps no container, online as on a disk.
TEST(OnlineLocalBucketTest, BackupThatRecordedNothingKeepsNoContainer) {
  HostFolder host;
  TempFolder source("kestrun-osrc");
  JobOptions job;
  job.sources = {source / "gone"};
  job.destination = source / "never-made";
  job.media_type = "online_storage";
  host.WriteJob(1, job);
  RecordingCallback calls;
  const int32_t result = RunBackupJob(1, calls);
  SCOPED_TRACE(result);
  EXPECT_FALSE(Exists(host.path() + "/Cloud/" + kContainer1));
}

}  // namespace

// Backups burnt to discs through pseudo-recorders (image files), end to end
// through StartFileBackup: one disc, three discs each replaced by moving the
// finished image aside, and the failures of choosing a recorder, opening a
// session and getting the next disc. Every image is read back with xorriso
// and isoinfo, inserted at the drive letter's folder (mounted read-only as
// root where the kernel reads ISO 9660, else extracted by xorriso) and
// restored through that drive letter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "platform/win_error.h"
#include "tests/restore/restore_fixture.h"
#include "tests/support/iso_image.h"

namespace fs = std::filesystem;

namespace {

using kestrun_test::IsoFiles;
using kestrun_test::IsoVolumeId;
using kestrun_test::InsertedDisc;

constexpr const char* kPiece1 = "File and Folder Backup_1.KBF";
constexpr const char* kCatalog1 = "File and Folder Backup_1.CAL";

class DiscBackupTest : public RestoreFixture {
 protected:
  void SetUp() override {
    if (!kestrun_test::IsoToolsPresent()) GTEST_SKIP() << "xorriso and isoinfo are not installed";
  }

  std::string Image(const std::string& name = "backup.iso") const { return discs / name; }

  // [RECORDERS] with E as a pseudo-recorder of `size`, and [DRIVES] with E
  // at `mounted` when given.
  void WriteSettings(const std::string& size, const std::string& mounted = "") const {
    std::string settings = "[RECORDERS]\nE=stdio:" + Image() + ";size=" + size + "\n";
    if (!mounted.empty()) settings += "[DRIVES]\nE=" + mounted + "\n";
    host.WriteSettings(settings);
  }

  JobOptions DiscJob(const std::u16string& destination = u"E:\\") const {
    JobOptions job;
    job.sources = {source.path()};
    job.media_type = "optical_disk";
    job.drive_destination = destination;
    return job;
  }

  std::vector<LogRow> ErrorRows() const {
    std::vector<LogRow> errors;
    for (const LogRow& row : ReadLogRows(host.LogPath())) {
      if (row.level == kLogLevelError) errors.push_back(row);
    }
    return errors;
  }

  kestrun_test::TempFolder discs{"kestrun-discs"};
  kestrun_test::TempFolder mount_point{"kestrun-disc-mnt"};
};

TEST_F(DiscBackupTest, ACompressedEncryptedBackupFitsOneDiscAndRestoresFromIt) {
  BuildTree();
  const Manifest original = TakeManifest(source.path());
  WriteSettings("64M");
  JobOptions job = DiscJob();
  job.compress = true;
  job.password = u"disc secret";
  job.key_size = 256;
  host.WriteJob(31, job);
  RecordingCallback calls;
  ASSERT_EQ(RunBackupJob(31, calls), 0);
  EXPECT_EQ(calls.Count(kReportKindNextDisc, kReportCodeQuestion), 0);
  EXPECT_TRUE(LogHas(ReadLogRows(host.LogPath()), u"Job (id = 31) Init."));

  const std::map<std::string, uint64_t> files = IsoFiles(Image());
  ASSERT_EQ(files.size(), 2u) << "the piece and the catalog";
  ASSERT_TRUE(files.count(std::string("/") + kPiece1));
  ASSERT_TRUE(files.count(std::string("/") + kCatalog1));
  EXPECT_GT(files.at(std::string("/") + kPiece1), 0u);
  EXPECT_EQ(IsoVolumeId(Image()), "IOrvane") << "the empty label";

  InsertedDisc disc(Image(), mount_point.path());
  ASSERT_TRUE(disc.ok());
  WriteSettings("64M", mount_point.path());
  EXPECT_TRUE(ReadPieceTrailer(mount_point / kPiece1).final_piece);
  EXPECT_EQ(fs::file_size(mount_point / kPiece1), files.at(std::string("/") + kPiece1));
  std::list<BKCatalogEntry> rows;
  ASSERT_EQ(GetAllCatalog(WindowsForm(mount_point / kCatalog1).c_str(), rows), 0);
  ASSERT_FALSE(rows.empty());
  RestoreHost restore;
  ASSERT_EQ(Restore(restored.path(), 0, rows, restore), 0);
  ExpectSameTree(original, TakeManifest(SourceBelow(restored.path())));
  EXPECT_EQ(restore.Count(1, 2), 0) << "nothing skipped";
}

TEST_F(DiscBackupTest, ABackupSpansThreeDiscsEachAnsweredByMovingTheImage) {
  // 14 MiB discs leave about 3.5 MiB per disc beside the 10 MiB margin.
  WriteFile(source / "noise.bin", Noise(7 * 1024 * 1024 + 300000, 11));
  WriteFile(source / "small/a.txt", "alpha");
  WriteFile(source / "small/b.txt", std::string(5000, 'b'));
  const Manifest original = TakeManifest(source.path());
  WriteSettings("14M");
  JobOptions job = DiscJob();
  job.extra_elements = "  <optical_disk name=\"Weekly\" speed=\"48\"/>\n";
  host.WriteJob(32, job);

  RecordingCallback calls;
  int disc = 0;
  calls.answer = [&](const HostCall& call) {
    if (call.kind != kReportKindNextDisc) return 0;
    fs::rename(Image(), Image("backup-disc" + std::to_string(++disc) + ".iso"));
    return 0;
  };
  ASSERT_EQ(RunBackupJob(32, calls), 0);
  ASSERT_EQ(calls.Count(kReportKindNextDisc, kReportCodeQuestion), 2);

  // Every piece but the last takes its numbered name; the last disc also
  // holds the catalog.
  const struct {
    std::string image;
    std::vector<std::string> names;
  } expected[] = {
      {Image("backup-disc1.iso"), {"/File and Folder Backup_1_001.KBF"}},
      {Image("backup-disc2.iso"), {"/File and Folder Backup_1_002.KBF"}},
      {Image(), {std::string("/") + kCatalog1, std::string("/") + kPiece1}},
  };
  std::map<std::string, std::string> image_of_piece;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.image);
    const std::map<std::string, uint64_t> files = IsoFiles(e.image);
    std::vector<std::string> names;
    for (const auto& [name, size] : files) {
      names.push_back(name);
      EXPECT_GT(size, 0u) << name;
      image_of_piece[name.substr(1)] = e.image;
    }
    EXPECT_EQ(names, e.names);
    EXPECT_EQ(IsoVolumeId(e.image), "Weekly");
    EXPECT_LE(fs::file_size(e.image), 14u * 1024 * 1024);
  }

  // Each disc's piece passes its trailer check, at the size xorriso listed.
  for (const auto& [name, image] : image_of_piece) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".KBF") != 0) continue;
    InsertedDisc disc(image, mount_point.path());
    ASSERT_TRUE(disc.ok());
    EXPECT_TRUE(ReadPieceTrailer(mount_point / name).ok) << name;
    EXPECT_EQ(fs::file_size(mount_point / name), IsoFiles(image).at("/" + name)) << name;
  }

  // The catalog is taken off the last disc; each piece is asked for and its
  // disc inserted at E.
  const std::string catalog = restored / "disc.CAL";
  {
    InsertedDisc last(Image(), mount_point.path());
    ASSERT_TRUE(last.ok());
    fs::copy_file(mount_point / kCatalog1, catalog);
  }
  WriteSettings("14M", mount_point.path());
  std::unique_ptr<InsertedDisc> inserted;
  RestoreHost restore;
  restore.piece_answer = [&](const std::u16string& missing) -> std::u16string {
    const std::string name = Utf8(missing.substr(missing.find_last_of(u'\\') + 1));
    if (!image_of_piece.count(name)) return u"";
    inserted.reset();
    inserted = std::make_unique<InsertedDisc>(image_of_piece[name], mount_point.path());
    return inserted->ok() ? missing : u"";
  };
  std::list<BKCatalogEntry> rows;
  ASSERT_EQ(GetAllCatalog(WindowsForm(catalog).c_str(), rows), 0);
  const std::string below = restored / "tree";
  fs::create_directories(below);
  ASSERT_EQ(Restore(below, 0, rows, restore), 0);
  inserted.reset();
  ExpectSameTree(original, TakeManifest(SourceBelow(below)));
  EXPECT_GE(restore.Count(2, 5), 3) << "each disc was asked for";
}

TEST_F(DiscBackupTest, AJobEndsWithTheDiscFailuresCode) {
  WriteFile(source / "noise.bin", Noise(5 * 1024 * 1024, 5));
  const struct Case {
    const char* name;
    std::u16string destination;
    bool finished_disc_inserted;  // the image path already holds a disc
    bool staging_missing;         // the temporary folder does not exist
    bool recorder_lost;           // the image folder goes away while the job writes
    int32_t next_disc_answer;
    int32_t result;
    const char16_t* row;
  } cases[] = {
      // The letter is compared exactly.
      {"lower-case letter", u"e:\\", false, false, false, 0, kResultNoRecorder, u"Create cd/dvd error."},
      {"no recorder F", u"F:\\", false, false, false, 0, kResultNoRecorder, u"Create cd/dvd error."},
      // A finished disc has no room, so the job stops before its session.
      {"finished disc", u"E:\\", true, false, false, 0, kResultNoSpace, u"Not enough space."},
      {"session cannot be opened", u"E:\\", false, true, false, 0,
       static_cast<int32_t>(ERROR_PATH_NOT_FOUND), u"Create cd/dvd error."},
      // A disc that cannot be burnt fails the job that wrote it.
      {"burn fails", u"E:\\", false, false, true, 0, static_cast<int32_t>(ERROR_NOT_READY),
       u"Burn cd/dvd error."},
      {"next disc declined", u"E:\\", false, false, false, 1, kResultNoSpace, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(discs.path());
    fs::create_directories(discs.path());
    fs::remove(host.LogPath());
    const std::string foreign = "a disc burnt by someone else";
    if (c.finished_disc_inserted) WriteFile(Image(), foreign);
    // E also names a folder, as when an earlier disc is read there: a file
    // of the container's name in it is not the job's and stays.
    const std::string bystander = mount_point / kPiece1;
    WriteFile(bystander, "an earlier disc's piece");
    WriteSettings("12M", mount_point.path());
    host.WriteJob(33, DiscJob(c.destination));
    RecordingCallback calls;
    calls.answer = [&](const HostCall& call) {
      if (c.recorder_lost && call.kind == kReportKindBackup && call.code == kReportCodeProgress) {
        std::error_code ignored;
        fs::remove_all(discs.path(), ignored);
      }
      return call.kind == kReportKindNextDisc ? c.next_disc_answer : 0;
    };
    const std::string staging = discs / "no such folder";
    if (c.staging_missing) setenv("TMPDIR", staging.c_str(), 1);
    EXPECT_EQ(RunBackupJob(33, calls), c.result);
    if (c.staging_missing) unsetenv("TMPDIR");
    const HostCall* end = calls.Last();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->code, kReportCodeEndFailed);
    EXPECT_EQ(end->error, c.result);
    const std::vector<LogRow> errors = ErrorRows();
    if (c.row != nullptr) {
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors[0].msg, c.row);
      EXPECT_EQ(errors[0].error_code, c.result);
    }
    EXPECT_EQ(ReadFile(bystander), "an earlier disc's piece");
    if (c.recorder_lost) {
      EXPECT_EQ(calls.Count(kReportKindBackup, kReportCodeEndOk), 0);
    } else if (c.finished_disc_inserted) {
      EXPECT_EQ(ReadFile(Image()), foreign) << "a finished disc is never written over";
    } else if (c.next_disc_answer != 0) {
      EXPECT_EQ(calls.Count(kReportKindNextDisc, kReportCodeQuestion), 1);
      EXPECT_EQ(IsoFiles(Image()).count("/File and Folder Backup_1_001.KBF"), 1u)
          << "the full disc was burnt before the next was asked for";
    } else {
      EXPECT_FALSE(fs::exists(Image()));
    }
  }
}

}  // namespace

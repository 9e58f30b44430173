/*
 * Builds a source tree, runs a backup of it, restores from the catalog and reads the log, so that
 * a test body has little left but comparisons. A test fills the source, calls Backup, takes the
 * rows from Selection and hands them to Restore with a RestoreHost, whose address travels as the
 * callback's user data. The catalog and the log are read from disk on demand, so both reflect the
 * jobs run so far. Backup lifts its simulated free space before it returns.
 */
#include "tests/restore/restore_fixture.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>

#include "platform/attributes.h"
#include "platform/fault_injection.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// Capacity of a reply in UTF-16 units, the terminator included, so at most 259 units of a path get
// through.
constexpr size_t kAnswerUnits = 260;

void SetAttribute(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << path << " " << name;
}

}  // namespace

// Runs for each report of a restore, with the RestoreHost as user_data. The text is copied into
// the HostCall, with null as an empty string, so tests can read it after the job. `calls` and
// `job_ids` grow together and share indexes.
int32_t RestoreHost::Callback(StatusRecord* record, void* user_data, void* reply) {
  auto* self = static_cast<RestoreHost*>(user_data);
  HostCall call{record->kind,         record->code,  record->percentage,
                record->system_error, record->error, record->text1 ? record->text1 : u""};
  self->calls.push_back(call);
  self->job_ids.push_back(record->job_id);
  if (record->kind == 2) {
    std::u16string path = self->piece_answer ? self->piece_answer(call.text1) : u"";
    if (path.empty() || reply == nullptr) return 1;
    auto* area = static_cast<char16_t*>(reply);
    // A longer path is cut, not refused. The copy adds no terminator, hence the unit held back for
    // it.
    size_t n = std::min(path.size(), kAnswerUnits - 1);
    path.copy(area, n);
    area[n] = u'\0';
    return 0;
  }
  // With no `answer` set, the return value is 0; a test that wants to cancel returns another
  // number.
  return self->answer ? self->answer(call) : 0;
}

int RestoreHost::Count(int32_t kind, int32_t code) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const HostCall& c) {
    return c.kind == kind && c.code == code;
  }));
}

std::string Noise(size_t size, uint32_t seed) {
  std::string bytes;
  bytes.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps at 32 bits. The top byte is used because the low bits of such a
    // generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(seed >> 24));
  }
  return bytes;
}

// Runs even after a failed assertion, so a simulated fault does not reach the next test.
void RestoreFixture::TearDown() { fault_injection::Clear(); }

void RestoreFixture::BuildTree() {
  WriteFile(source / "top.txt", "top level\n");
  WriteFile(source / "a/b/c/deep.txt", std::string(100000, 'd'));
  WriteFile(source / "a/b/sibling.txt", "sibling");
  WriteFile(source / "a/empty.dat", "");
  fs::create_directories(source / "empty-folder");
  fs::create_directories(source / "a/empty-inner");
  // One file larger than a split piece, so it is cut across pieces, and one
  // that compresses well.
  WriteFile(source / "large/noise.bin", Noise(5 * 1024 * 1024, 7));
  WriteFile(source / "large/zeros.bin", std::string(3 * 1024 * 1024, '\0'));
  // Unusual names: spaces, non-ASCII, a leading dot, a backslash, a
  // formatting pattern, brackets, a tab, bytes that are not UTF-8.
  for (const char* name : {"with spaces.txt", "\xC3\xBCn\xC3\xAF c\xC3\xB8" "d\xC3\xA9 \xE2\x98\x83.txt",
                           ".hidden", "back\\slash", "percent %s %d.txt", "paren(1).txt",
                           "tab\tname", "raw\xFF\xFE.bin"}) {
    // The content repeats the name, so two files swapped by a restore would differ.
    WriteFile(source / (std::string("names/") + name), std::string("named ") + name);
  }
  WriteFile(source / "bin/tool.sh", "#!/bin/sh\necho hi\n");
  chmod((source / "bin/tool.sh").c_str(), 0755);
  WriteFile(source / "bin/readonly.txt", "keep");
  chmod((source / "bin/readonly.txt").c_str(), 0444);
  chmod((source / "bin").c_str(), 0750);
  WriteFile(source / "attrs/tagged.txt", "tagged");
  SetAttribute(source / "attrs/tagged.txt", "user.note", "a note");
  // An attribute with an empty value must come back as present, not vanish.
  SetAttribute(source / "attrs/tagged.txt", "user.empty", "");
  SetAttribute(source / "attrs", "user.folder", "folder value");
  // Distinct last-write times, folders last (writing into a folder moves its time).
  int64_t seconds = 1500000000;
  std::vector<fs::path> folders;
  for (const auto& item : fs::recursive_directory_iterator(source.path())) {
    if (item.is_directory()) {
      folders.push_back(item.path());
    } else {
      SetModifyTime(item.path().string(), seconds += 3600);
    }
  }
  // The walk lists a folder before what it holds, so the reverse order stamps inner folders first.
  // The counter runs on, so no time is used twice.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    SetModifyTime(it->string(), seconds += 3600);
  }
}

void RestoreFixture::AddEncryptedFile(const std::string& relative, const std::string& bytes) {
  WriteFile(source / relative, bytes);
  SetAttribute(source / relative, kEncryptedFileMarker, "1");
  SetAttribute(source / relative, "user.other", "kept too");
  SetModifyTime(source / relative, 1400000000);
  // Comes last because creating the file moved its folder's time.
  SetModifyTime(fs::path(source / relative).parent_path().string(), 1400003600);
}

int32_t RestoreFixture::Backup(int32_t id, bool compress, const std::u16string& password,
                               bool split) {
  JobOptions job;
  job.sources = {source.path()};
  job.destination = destination.path();
  job.compress = compress;
  job.password = password;
  job.key_size = password.empty() ? 0 : 256;
  host.WriteJob(id, job);
  if (split) {
    // 10 MiB plus 3.5 MiB, 14155776 bytes in all, so a 5 MiB file cannot fit into one piece.
    fault_injection::SetFreeSpace(WindowsForm(destination.path()), 10485760 + 3584 * 1024,
                                  1ull << 34);
  }
  RecordingCallback calls;
  int32_t result = RunBackupJob(id, calls);
  fault_injection::Clear();
  return result;
}

std::list<BKCatalogEntry> RestoreFixture::Selection() const {
  std::list<BKCatalogEntry> rows;
  // A non-fatal check, because a fatal one needs a function that returns void.
  EXPECT_EQ(GetAllCatalog(WindowsForm(DestinationCatalog()).c_str(), rows), 0);
  return rows;
}

int32_t RestoreFixture::Restore(const std::string& root, uint32_t mode,
                                std::list<BKCatalogEntry>& rows, RestoreHost& host_calls,
                                const std::string& locator) {
  // A root carries a trailing backslash; an empty root stays empty and means the items' own
  // places.
  std::u16string root_path = root.empty() ? u"" : WindowsForm(root) + u"\\";
  std::u16string locator_path = locator.empty() ? u"" : WindowsForm(locator);
  return StartFileRestore(root_path.c_str(), mode, &rows, locator_path.c_str(), &host_calls,
                          &RestoreHost::Callback);
}

std::vector<LogRow> RestoreFixture::LastJobLog() const {
  std::vector<LogRow> rows = ReadLogRows(host.LogPath());
  size_t start = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The last match wins. If no row matches, `start` stays 0 and the whole log is returned.
    if (rows[i].msg == u"Job (id = 0) started.") start = i;
  }
  return std::vector<LogRow>(rows.begin() + static_cast<std::ptrdiff_t>(start), rows.end());
}

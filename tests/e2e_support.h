// Fixtures of the end-to-end job tests: a host folder with its job files and
// settings, source trees and destinations in real temporary folders, a
// recording host callback, and readers of what a backup leaves behind (the
// pieces with their trailers, the catalogs, the job log).
#ifndef KESTRUN_TESTS_E2E_SUPPORT_H_
#define KESTRUN_TESTS_E2E_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "include/kestrun.h"
#include "tests/support/job_log.h"
#include "tests/support/temp_folder.h"

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Sets the last-write time of `path` to `seconds` since 1970.
void SetModifyTime(const std::string& path, int64_t seconds);

// The Windows-form path of a Linux path, as job files and catalogs hold it.
std::u16string WindowsForm(const std::string& linux_path);
std::string Utf8(const std::u16string& text);

// One job file's content, written as the host would.
struct JobOptions {
  std::vector<std::string> sources;  // Linux paths of whole folders or files
  struct TypeSearch {
    std::string path;
    std::vector<std::string> types;
  };
  std::vector<TypeSearch> searches;
  std::string destination;  // Linux folder
  bool compress = false;
  std::u16string password;  // empty: not encrypted
  int key_size = 0;
  int backup_count = -1;    // -1: no attribute
  std::string extra_root_attributes;
  std::string media_type = "hard_disk";
  std::string host_xml;     // further parts of the host (outlook, email), as written
  std::u16string drive_destination;  // when set, the destination as written (e.g. "E:\\")
  std::string extra_elements;        // written inside job_def as given
  std::string destination_attributes;  // more attributes of <destination>, written as given
  std::u16string destination_path;     // the destination as the job names it, instead of
                                       // `destination` in drive-letter form (a UNC path)
};

// The host folder of the library for the life of the object
// (KESTRUN_HOST_FOLDER), with its Jobs folder and settings file.
class HostFolder {
 public:
  HostFolder();
  ~HostFolder();
  const std::string& path() const { return folder_.path(); }
  std::string JobPath(int32_t id) const;
  void WriteJob(int32_t id, const JobOptions& job) const;
  // Writes IOrvane.ini with these lines (section headers included).
  void WriteSettings(const std::string& content) const;
  std::string LogPath() const { return path() + "/logs/I_ORVANE_LOG.XL"; }
  std::string KeptCatalogPath() const { return path() + "/catalog/File and Folder Backup.CAL"; }

 private:
  kestrun_test::TempFolder folder_;
  kestrun_test::TempFolder key_home_;
};

// Every call the host received.
struct HostCall {
  int32_t kind;
  int32_t code;
  uint32_t percentage;
  int32_t system_error;
  int32_t error;
  std::u16string text1;
};

class RecordingCallback {
 public:
  // Answers with `answer(call)`; 0 when none is set.
  std::function<int32_t(const HostCall&)> answer;
  std::vector<HostCall> calls;
  static int32_t Callback(StatusRecord* record, void* user_data, void* reply);
  int Count(int32_t kind, int32_t code) const;
  const HostCall* Last() const { return calls.empty() ? nullptr : &calls.back(); }
};

using kestrun_test::LogRow;
using kestrun_test::ReadLogRows;
bool LogHas(const std::vector<LogRow>& rows, const std::u16string& message);

// The container pieces (".KBF") in a folder, sorted by name.
std::vector<std::string> PiecesIn(const std::string& folder);

// One "FILE" entry of a piece's trailer.
struct TrailerEntry {
  std::u16string name;
  uint32_t type;
  uint64_t offset;
  uint64_t stored_length;
  uint64_t source_size;
  uint32_t flags;
  uint8_t piece_number;
};
struct PieceTrailerView {
  bool ok = false;        // the trailer check passed
  bool final_piece = false;
  uint16_t piece_number = 0;
  std::u16string piece_name;
  std::vector<TrailerEntry> entries;
};
PieceTrailerView ReadPieceTrailer(const std::string& piece_path);

// Checks that every piece of the folder passes the trailer check and that
// the "FILE" entries of the files whose portion lies in that piece agree
// with the catalog rows of that piece (offset and stored length). Adds GoogleTest failures otherwise.
void ExpectPiecesAgreeWithCatalog(const std::string& destination, const std::string& catalog_path);

// Runs a backup of job `id` with `host` as callback.
int32_t RunBackupJob(int32_t id, RecordingCallback& host);

#endif  // KESTRUN_TESTS_E2E_SUPPORT_H_

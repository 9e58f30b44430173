// Public interface of libKestrun: everything a host program needs to run
// backup and restore jobs, browse catalogs and recognise backup files.
//
// Every function returns a signed 32-bit result, 0 for success. Jobs run to
// their end on the caller's thread; progress, questions and cancellation pass
// through the host's StatusCallback, which is called synchronously on that
// thread. Texts are UTF-16 (char16_t). Lists handed in are owned by the
// caller; the library appends to them and never frees what it did not add.
#ifndef KESTRUN_INCLUDE_KESTRUN_H_
#define KESTRUN_INCLUDE_KESTRUN_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#define KESTRUN_EXPORT __attribute__((visibility("default")))

// The record passed to the status callback. Its address stays the same for
// the whole job; texts it points to are valid only during the call.
struct StatusRecord {
  int32_t kind;           // what the report is about (report kinds)
  int32_t code;           // the report's code within the kind
  uint32_t percentage;    // 0..100; for kind 8 the used tenths of the volume
  int32_t system_error;   // 1 when `error` is a Win32 error code
  int32_t error;          // error code for end and skip reports, else 0
  int32_t reserved;       // always 0
  uint64_t job_id;        // the job number, 40000 for a restore
  const char16_t* title;  // "File and Folder Backup", empty for a restore
  const char16_t* text1;  // the report's main text (a path) or null
  const char16_t* text2;  // null in every report the library sends
  int32_t reserved2;      // always 0
};

static_assert(offsetof(StatusRecord, kind) == 0);
static_assert(offsetof(StatusRecord, code) == 4);
static_assert(offsetof(StatusRecord, percentage) == 8);
static_assert(offsetof(StatusRecord, system_error) == 12);
static_assert(offsetof(StatusRecord, error) == 16);
static_assert(offsetof(StatusRecord, reserved) == 20);
static_assert(offsetof(StatusRecord, job_id) == 24);
static_assert(offsetof(StatusRecord, title) == 32);
static_assert(offsetof(StatusRecord, text1) == 40);
static_assert(offsetof(StatusRecord, text2) == 48);
static_assert(offsetof(StatusRecord, reserved2) == 56);
static_assert(sizeof(StatusRecord) == 64);

// Return 0 to go on (for a question: the answer is in `reply`), any other
// value to cancel the job or decline the question.
typedef int32_t (*StatusCallback)(StatusRecord* record, void* user_data, void* reply);

// The reply area of a kind 9 question: credentials for a remote agent.
struct AgentCredentialRequest {
  const char16_t* host_name;  // the agent's host name
  uint16_t host_value;        // free for the host; not used by the library
  char16_t* user_name;        // 260 units, filled by the host
  char16_t* password;         // 260 units, filled by the host
};

// The status protocol's names. A report is (kind, code): kind says what the
// report is about, code what happened within it. The values are those hosts
// receive in StatusRecord::kind and StatusRecord::code.
enum ReportKind : int32_t {
  kReportKindBackup = 0,         // backup progress, skips and end
  kReportKindRestore = 1,        // restore start, progress, skips and end
  kReportKindPieceLocation = 2,  // question: where is a missing piece
  kReportKindNextDisc = 6,       // question: the disc is full, insert the next
  kReportKindEraseDisc = 7,      // question (edition 2): erase the rewritable disc?
  kReportKindSpaceWarning = 8,   // the destination passed its warning level
  kReportKindCredentials = 9,    // question: credentials for a remote agent
  kReportKindChainMissing = 11,  // question: an earlier piece is missing; start anew?
};

enum ReportCode : int32_t {
  kReportCodeEndOk = 0,          // the job ended without error
  kReportCodeEndFailed = 1,      // the job ended with an error
  kReportCodeSkipped = 2,        // an item could not be stored or restored
  kReportCodeStarted = 3,        // the job file was read / the restore starts
  kReportCodePreScan = 4,        // the pre-scan of a selected path begins
  kReportCodeProgress = 5,       // progress; also the code of every question
  kReportCodeQuestion = 5,
  kReportCodeSpaceWarning = 9,   // with kReportKindSpaceWarning
  kReportCodeErasing = 15,       // with kReportKindBackup (edition 2): the disc is being erased
  kReportCodeSearch = 11,        // a search-type collection begins
};

// The kind of a job: a report's kind for its own reports, and the type
// column of its job log rows.
enum JobKind : int32_t {
  kJobKindBackup = 0,
  kJobKindRestore = 1,
};

// The level column of a job log row.
enum LogLevel : int32_t {
  kLogLevelInfo = 0,
  kLogLevelJobEnd = 1,
  kLogLevelWarning = 2,
  kLogLevelError = 3,
};

// One recorded portion of an item in a catalog.
struct BKCatalogEntry {
  std::u16string name;
  std::u16string path;
  std::u16string version_path;
  std::u16string belong;
  std::u16string host_name;
  std::u16string catalog;
  std::u16string agent_name;
  int64_t id = 0;
  int64_t pid = 0;
  int64_t destination_id = 0;
  int64_t size = 0;
  int64_t create_time = 0;
  int64_t modify_time = 0;
  int64_t access_time = 0;
  int64_t backup_time = 0;
  int64_t comp_size = 0;
  int64_t offset = 0;
  uint32_t attribute = 0;
  int32_t type = 0;
  int32_t seq = 0;
  int32_t state = 0;
  int64_t last_fragment = 0;
  int32_t backup_type = 0;
  int32_t version_number = 0;
  int64_t mft_number = 0;
  int64_t file_data_number = 0;
  int32_t file_system = 0;
  int32_t source_type = 0;
};

// One container piece recorded in a catalog.
struct BKBackupFileEntry {
  int64_t id = 0;
  std::u16string path;
  int64_t backup_time = 0;
  int32_t seq = 0;
  int32_t state = 0;
  int32_t type = 0;
  std::u16string password;
  std::u16string password_hint;
  std::u16string uuid;
  char16_t drive = 0;
  int32_t file_system = 0;
  int64_t need_space = 0;
  std::u16string agent_name;
  std::u16string volume;
};

// BKCatalogEntry::type: what a catalog entry (and a "FILE" entry of a
// container piece) records.
enum EntryType : int32_t {
  kEntryTypeFile = 100,
  kEntryTypeFolder = 101,
  kEntryTypeHost = 102,  // the computer name, first entry of every set
};

// BKBackupFileEntry::type and BKCatalogEntry::backup_type: where a job's
// pieces are written.
enum TargetKind : int32_t {
  kTargetLocalFile = 1,
  kTargetExternalDiskFile = 2,
  kTargetDiscFile = 3,
  kTargetOnlineObject = 4,
  kTargetAgentFile = 5,
};

// The library's own result codes.
enum KestrunResult : int32_t {
  kResultOk = 0,
  kResultOutOfMemory = 1,
  kResultDiscEngineInit = 13,
  kResultNoRecorder = 17,
  kResultDeclined = 97,
  kResultCompressionFailed = 98,
  kResultDecompressionFailed = 99,
  kResultTrailerEntryWrite = 1133,
  kResultCompressionWrapper = 1359,
  kResultDeviceGone = 4098,
  kResultNoSpace = 4106,
  kResultDamagedPiece = 8106,
  kResultCannotOpen = 8201,
  kResultSeekOrPieceList = 8202,
  kResultJobFileSave = 8203,
  kResultPumpFailure = 8204,
};

// Job id carried by every restore.
constexpr int32_t kRestoreJobId = 40000;

// The longest job password, in UTF-16 code units: every piece keeps the
// password with its terminator in a field that readers take up to 1024
// bytes of. A job with a longer one is refused at its start.
constexpr size_t kMaxJobPasswordLength = 511;

extern "C" {

KESTRUN_EXPORT int32_t StartFileBackup(int32_t job_id, void* user_data, StatusCallback callback);

KESTRUN_EXPORT int32_t StartFileRestore(const char16_t* destination_root, uint32_t conflict_mode,
                                        std::list<BKCatalogEntry>* selection,
                                        const char16_t* locator_path, void* user_data,
                                        StatusCallback callback);

KESTRUN_EXPORT int32_t GetBackupSet(const char16_t* catalog_path,
                                    std::list<BKBackupFileEntry>& list);
KESTRUN_EXPORT int32_t GetCatalogByBackupSet(const char16_t* catalog_path,
                                             const char16_t* piece_pattern,
                                             std::list<BKCatalogEntry>& list);
KESTRUN_EXPORT int32_t GetCatalogInFolder(const char16_t* catalog_path,
                                          const char16_t* folder_pattern,
                                          std::list<BKCatalogEntry>& list);
KESTRUN_EXPORT int32_t GetAllCatalog(const char16_t* catalog_path,
                                     std::list<BKCatalogEntry>& list);
KESTRUN_EXPORT int32_t GetAllCatalogByExten(const char16_t* catalog_path,
                                            std::list<BKCatalogEntry>& list,
                                            const char16_t* extensions);

KESTRUN_EXPORT int32_t CheckFileType(const char16_t* path, char16_t* catalog_path, int32_t* kind);

}  // extern "C"

// An exported class without state; its copy assignment does nothing.
class KESTRUN_EXPORT CKestrun {
 public:
  CKestrun& operator=(const CKestrun& other);
};

#endif  // KESTRUN_INCLUDE_KESTRUN_H_

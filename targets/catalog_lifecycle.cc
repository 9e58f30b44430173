#include "targets/catalog_lifecycle.h"

#include <sqlite3.h>

#include <algorithm>
#include <list>
#include <new>
#include <vector>

#include "base/edition.h"
#include "catalog/catalog_job_state.h"
#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "components/cloudkeep/cloudkeep.h"
#include "container/cipher_state.h"
#include "container/stored_stream.h"
#include "include/kestrun.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/times.h"
#include "platform/win_error.h"
#include "platform/directory_tree.h"
#include "system/desktop_identity.h"
#include "system/host_folder.h"
#include "targets/agent_target.h"
#include "targets/chain_set_aside.h"
#include "targets/backup_period.h"
#include "targets/component_calls.h"
#include "targets/online_target.h"
#include "targets/space_budget.h"
#include "targets/stored_set_check.h"
#include "targets/target_job.h"

namespace {

// The question of a missing piece of an earlier backup.

constexpr size_t kDigestLength = 24;

int32_t LogCatalogFailure(const CatalogJob& job, std::u16string_view message) {
  CatalogStore& store = job.m_Catalog.m_Store;
  // An operation that failed always kept a SQLite code; SQLITE_ERROR stands
  // in should one ever report failure with none.
  const int32_t code = store.LastResult() != SQLITE_OK ? store.LastResult() : SQLITE_ERROR;
  job.channel.WriteLog(1, code, kJobKindBackup, kLogLevelError, message);
  return code;
}

// Opens the working catalog with its row inserts batched into transactions
// (committed before the file is copied); on failure logs the catalog's code
// and the path with the thread's last error. 0 or 8201.
int32_t OpenWorkingCatalog(const CatalogJob& job, const std::u16string& working) {
  CatalogStore& store = job.m_Catalog.m_Store;
  if (store.Open(working) == 0) {
    store.BatchInserts();
    return 0;
  }
  job.channel.WriteLog(1, store.LastResult(), kJobKindBackup, kLogLevelError,
                       u"Open catalog error.");
  job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), kJobKindBackup, kLogLevelError,
                       working);
  return kResultCannotOpen;
}

void StartOver(const CatalogJob& job) {
  job.m_Definition.m_nRunNumber = 1;
  job.m_Catalog.m_nBackupMode = 0;
  job.m_Catalog.m_nSetState = kSetStateFull;
}

// Pieces written to the local file system (local, network and external-disk
// destinations) are there to be looked for and deleted. The recorded path of
// a piece on a disc, online or on an agent does not name a local file: a
// local file of that name is someone else's.
bool PieceIsLocal(const BKBackupFileEntry& piece) {
  return piece.type == kTargetLocalFile || piece.type == kTargetExternalDiskFile;
}

// Pieces on an agent cannot be reached before the job logs on to it: they
// are noted, with the catalog copy an agent destination holds, and set aside
// on the agent then, like local pieces here.
void NoteAgentPieces(const CatalogJob& job, const std::list<BKBackupFileEntry>& pieces) {
  TargetState& target = job.m_Target;
  for (const BKBackupFileEntry& piece : pieces) {
    if (piece.type == kTargetAgentFile) target.m_AgentPiecesOfEarlierChain.emplace_back(piece.agent_name, piece.path);
  }
  if (job.m_Definition.m_nTargetKind == kTargetAgentFile)
    target.m_strAgentCatalogOfEarlierChain = DestinationCatalogPath(job);
}

// Empties the catalog by making it anew. 0 or 8201.
int32_t RecreateWorkingCatalog(const CatalogJob& job, const std::u16string& working) {
  job.m_Catalog.m_Store.Close();
  DeleteFileW(working.c_str());
  return OpenWorkingCatalog(job, working);
}

bool PieceIsMissing(const BKBackupFileEntry& piece) {
  if (!PieceIsLocal(piece)) return false;
  const DWORD attributes = GetFileAttributesW(piece.path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// CopyFileW over an existing file, retried once under the other identity.
bool CopyWithIdentityRetry(const CatalogJob& job, const std::u16string& from,
                           const std::u16string& to, DWORD* error) {
  if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return true;
  job.m_Identity.Switch(job.channel);
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    *error = GetLastError();
    return false;
  }
  job.m_Identity.Switch(job.channel);
  return true;
}

int32_t CopyFailed(const CatalogJob& job, DWORD error, JobKind type) {
  job.channel.SetSystemError(true);
  job.channel.WriteLog(job.channel.SystemError(), static_cast<int32_t>(error), type, kLogLevelError,
                       u"Copy file error.");
  return static_cast<int32_t>(error);
}


// The size of the file at `path`, 0 when it cannot be read.
uint64_t FileSize(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// Catalog copies to a disc, online storage or an agent go through a buffer
// of this size.
constexpr DWORD kTransferBytes = 64 * 1024;

// The working catalog opened for reading, closed on destruction.
class CatalogReader {
 public:
  explicit CatalogReader(const std::u16string& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {}
  ~CatalogReader() {
    if (IsOpen()) CloseHandle(handle_);
  }
  CatalogReader(const CatalogReader&) = delete;
  CatalogReader& operator=(const CatalogReader&) = delete;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // The next bytes into `buffer`; 0 at the end or when reading fails.
  DWORD Read(std::vector<uint8_t>& buffer) {
    DWORD read = 0;
    if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return 0;
    return read;
  }

 private:
  HANDLE handle_;
};

void LogCopyStep(const CatalogJob& job, int32_t code, std::u16string_view message) {
  job.channel.WriteLog(job.channel.SystemError(), code, kJobKindBackup, kLogLevelError, message);
}

int32_t SystemFailure(const CatalogJob& job, std::u16string_view message) {
  job.channel.SetSystemError(true);
  const int32_t error = static_cast<int32_t>(GetLastError());
  LogCopyStep(job, error, message);
  return error;
}

// The transfer buffer, or false after logging that it could not be had.
bool AllocateTransferBuffer(const CatalogJob& job, std::vector<uint8_t>* buffer) {
  try {
    buffer->resize(kTransferBytes);
    return true;
  } catch (const std::bad_alloc&) {
    LogCopyStep(job, kResultOutOfMemory, u"Memory allocate error.");
    return false;
  }
}

// The name of the catalog copy on a disc and online, where every run keeps
// its own: "<base name>_<run number>.CAL".
std::u16string NumberedCatalogName(const CatalogJob& job) {
  return FormatText(u"%s_%d.CAL", job.m_Definition.m_strBaseName, job.m_Definition.m_nRunNumber);
}

int32_t CopyToOnlineStorage(const CatalogJob& job, const std::u16string& working,
                            const std::u16string& destination) {
  if (int32_t result = DeleteS3File(destination.c_str()); result != 0) {
    job.channel.SetSystemError(true);
    LogCopyStep(job, result, u"Delete file error.");
    return result;
  }
  std::vector<uint8_t> buffer;
  if (!AllocateTransferBuffer(job, &buffer)) return kResultOutOfMemory;

  S3FileObject*& object = job.m_Target.m_TargetFile.Online().object();
  if (object != nullptr) DestroyS3FileObject(&object);
  int32_t result = CreateS3FileObject(&object);
  if (result == 0) result = object->Name(NumberedCatalogName(job).c_str());
  if (result != 0) {
    LogCopyStep(job, result, u"Create file error.");
    return result;
  }
  CatalogReader reader(working);
  if (!reader.IsOpen()) return SystemFailure(job, u"Open file error.");
  // An object whose writing or finishing failed is not stored: the copy
  // fails, so the run does not count as backed up without its catalog.
  int32_t failed = 0;
  while (DWORD count = reader.Read(buffer)) {
    if (int32_t written = OnlineWriteAll(object, buffer.data(), count); written != 0) {
      LogCopyStep(job, written, u"Write file to S3 error.");
      failed = written;
      break;
    }
  }
  if (int32_t finished = OnlineFinishUpload(object); finished != 0 && failed == 0) {
    LogCopyStep(job, finished, u"Write file to S3 error.");
    failed = finished;
  }
  DestroyS3FileObject(&object);
  return failed;
}

int32_t CopyToDisc(const CatalogJob& job, const std::u16string& working) {
  std::vector<uint8_t> buffer;
  if (!AllocateTransferBuffer(job, &buffer)) return kResultOutOfMemory;
  if (int32_t result = DiscCreateFile(NumberedCatalogName(job).c_str()); result != 0) {
    LogCopyStep(job, result, u"Create file to cd/dvd error.");
    return result;
  }
  CatalogReader reader(working);
  if (!reader.IsOpen()) {
    DiscCloseFile(nullptr);
    return SystemFailure(job, u"Open file error.");
  }
  while (DWORD count = reader.Read(buffer)) {
    DWORD written = 0;
    if (int32_t result = DiscWriteSlice(buffer.data(), count, &written); result != 0) {
      LogCopyStep(job, result, u"Write file to cd/dvd error.");
      break;
    }
  }
  DiscCloseFile(nullptr);
  return 0;
}

int32_t CopyToAgent(const CatalogJob& job, const std::u16string& working,
                    const std::u16string& destination) {
  AgentTarget& target = job.m_Target.m_TargetFile.Agent();
  AgentRemovePath(target.session(), destination.c_str());
  std::vector<uint8_t> buffer;
  if (!AllocateTransferBuffer(job, &buffer)) return kResultOutOfMemory;
  if (target.file() != 0) {
    AgentCloseHandle(target.session(), target.file());
    target.file() = 0;
  }
  // Kept in the target's field so that a job that stops here still closes it.
  target.file() = AgentOpenForCatalogCopy(target.session(), destination.c_str());
  if (target.file() == 0) return SystemFailure(job, u"Create file to agent error.");
  CatalogReader reader(working);
  if (!reader.IsOpen()) return SystemFailure(job, u"Open file error.");
  bool written_all = true;
  while (DWORD count = reader.Read(buffer)) {
    DWORD written = 0;
    if (!AgentWriteFile(target.file(), buffer.data(), count, &written)) {
      SystemFailure(job, u"Write file to agent error.");
      written_all = false;
      break;
    }
  }
  // The agent client sends the last bytes as the file closes.
  if (!AgentCloseHandle(target.session(), target.file()) && written_all) {
    SystemFailure(job, u"Write file to agent error.");
  }
  target.file() = 0;
  return 0;
}

bool IsFile(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The pieces a catalog file lists; empty when it cannot be read.
std::list<BKBackupFileEntry> PiecesListedIn(const std::u16string& catalog) {
  std::list<BKBackupFileEntry> pieces;
  if (!IsFile(catalog)) return pieces;
  CatalogStore store;
  if (store.Open(catalog) == 0) store.ListBackupFiles(pieces);
  return pieces;
}

// Edition 2 starts a job over as run 1 without asking, and run 1 writes the
// names the earlier chain began with. So that no piece a catalog lists is
// overwritten, the earlier chain's pieces still there and its destination
// catalog move into the folder "<base name> set aside <n>" beside them (n
// the first number not taken), under their own names. 0, or the Win32 error
// after "Move file error." (the job then stops before writing anything).
int32_t MoveEarlierChainAside(const CatalogJob& job, const std::u16string& catalog) {
  std::list<BKBackupFileEntry> pieces = PiecesListedIn(catalog);
  if (pieces.empty()) pieces = PiecesListedIn(KeptCatalogPath(job));
  const std::u16string& destination = job.m_Definition.m_strDestinationFolder;
  // Only what lies in the destination folder can be written over.
  std::list<std::u16string> files;
  for (const BKBackupFileEntry& piece : pieces) {
    const size_t cut = piece.path.rfind(u'\\');
    const bool in_destination =
        cut != std::u16string::npos && WideLowerText(piece.path.substr(0, cut + 1)) == WideLowerText(destination);
    if (PieceIsLocal(piece) && in_destination && IsFile(piece.path)) files.push_back(piece.path);
  }
  if (files.empty()) return 0;
  if (IsFile(catalog)) files.push_back(catalog);

  std::u16string folder;
  for (int32_t n = 1;; ++n) {
    folder = FormatText(u"%s%s set aside %d\\", destination, job.m_Definition.m_strBaseName, n);
    if (CreateDirectoryW(folder.substr(0, folder.size() - 1).c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      const int32_t error = static_cast<int32_t>(GetLastError());
      job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, u"Create folder error.");
      job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, folder);
      return error;
    }
  }
  for (const std::u16string& file : files) {
    const std::u16string target = folder + file.substr(file.rfind(u'\\') + 1);
    if (!MoveFileExW(file.c_str(), target.c_str(), 0)) {
      const int32_t error = static_cast<int32_t>(GetLastError());
      job.channel.SetSystemError(true);
      job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, u"Move file error.");
      job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, file);
      return error;
    }
  }
  job.channel.WriteLog(0, 0, kJobKindBackup, kLogLevelWarning, folder);
  return 0;
}

// Edition 2, before the working catalog is made: from the second run on, a
// local or external-disk job whose destination catalog is missing or
// unreadable, or lists a piece that is gone, starts over as run 1. Nothing
// is asked and no piece is deleted; the earlier chain is set aside.
int32_t CheckDestinationPieces(const CatalogJob& job) {
  const int32_t kind = job.m_Definition.m_nTargetKind;
  if (kind == kTargetDiscFile || kind == kTargetOnlineObject || kind == kTargetAgentFile ||
      job.m_Definition.m_nRunNumber < 2) {
    return 0;
  }
  const std::u16string catalog =
      job.m_Definition.m_strDestinationFolder + FormatText(u"%s.CAL", job.m_Definition.m_strBaseName);
  bool complete = IsFile(catalog);
  if (complete) {
    CatalogStore destination;
    std::list<BKBackupFileEntry> pieces;
    if (destination.Open(catalog) != 0) {
      job.channel.WriteLog(1, destination.LastResult(), kJobKindBackup, kLogLevelError,
                           u"Open catalog error.");
      complete = false;
    } else if (destination.ListBackupFiles(pieces) != 0) {
      job.channel.WriteLog(1, destination.LastResult(), kJobKindBackup, kLogLevelError,
                           u"Get data from database failed.");
      complete = false;
    } else {
      for (const BKBackupFileEntry& piece : pieces) {
        if (!IsFile(piece.path)) {
          complete = false;
          break;
        }
      }
    }
  }
  if (complete) return 0;
  job.m_Definition.m_nRunNumber = 1;
  return MoveEarlierChainAside(job, catalog);
}

// Edition 2's opening: no password comparison and no question; the job's
// schedule decides between incremental and period sets (backup_period.h).
int32_t OpenJobCatalogByPeriod(const CatalogJob& job) {
  CatalogJobState& state = job.m_Catalog;
  if (int32_t result = CheckDestinationPieces(job); result != 0) return result;

  const std::u16string working = WorkingCatalogPath(job);
  const std::u16string kept = KeptCatalogPath(job);
  DeleteFileW(working.c_str());
  if (job.m_Definition.m_nRunNumber < 2) {
    DeleteFileW(kept.c_str());
  } else {
    CopyFileW(kept.c_str(), working.c_str(), FALSE);
  }
  // Edition 2 ends a job whose working catalog cannot be opened with 1.
  if (OpenWorkingCatalog(job, working) != 0) return 1;

  std::list<BKBackupFileEntry> pieces;
  state.m_Store.ListBackupFiles(pieces);
  if (job.m_Definition.m_nRunNumber < 2 || pieces.empty()) {
    StartOver(job);
    return 0;
  }
  const int64_t now = TicksOfLocalTime(StartOfHour(job.m_Definition.m_JobStartTime));
  const int32_t mode = DecideBackupMode(
      job.m_Definition.m_nScheduleKind, now, pieces.front().backup_time,
      [&state](int64_t period_start) { return state.m_Store.HasSetSince(period_start); });
  state.m_nBackupMode = mode;
  state.m_nSetState = mode == 2 ? kSetStateKept : kSetStateIncremental;
  return 0;
}

}  // namespace

std::u16string CatalogFileName(const CatalogJob& job) {
  return FormatText(u"%s.CAL", job.m_Definition.m_strBaseName);
}

std::u16string WorkingCatalogPath(const CatalogJob& job) {
  return job.m_Catalog.m_strTempFolder + CatalogFileName(job);
}

std::u16string KeptCatalogPath(const CatalogJob& job) {
  return job.m_Catalog.m_strCatalogFolder + CatalogFileName(job);
}

int32_t MakeWorkingFolders(const CatalogJob& job) {
  char16_t host[MAX_PATH] = {};
  if (GetHostFolder(host, MAX_PATH) <= 0) {
    const DWORD error = GetLastError();
    return static_cast<int32_t>(error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND);
  }
  CatalogJobState& state = job.m_Catalog;
  state.m_strTempFolder = FormatText(u"%s\\temp\\", host);
  state.m_strCatalogFolder = FormatText(u"%s\\catalog\\", host);
  CreateDirectoryTree(state.m_strTempFolder);
  CreateDirectoryTree(state.m_strCatalogFolder);
  return 0;
}

bool StoredDigestMatches(std::u16string_view stored, const std::u16string& password) {
  if (stored.empty() && password.empty()) return true;
  std::u16string digest;
  // A digest that cannot be computed keeps the history: starting over would
  // delete every earlier piece.
  if (PasswordDigest(password, &digest) != 0) return true;
  digest.resize(std::min(digest.size(), kDigestLength));
  return stored.substr(0, digest.size()) == digest;
}

namespace {

std::list<std::u16string> PathsOf(const std::list<BKBackupFileEntry>& pieces) {
  std::list<std::u16string> paths;
  for (const BKBackupFileEntry& piece : pieces) {
    if (PieceIsLocal(piece)) paths.push_back(piece.path);
  }
  return paths;
}

// The decision between continuing the chain and starting a new one. On a
// new chain the earlier pieces are set aside, not deleted (chain_set_aside.h).
int32_t DecideChain(const CatalogJob& job, const std::u16string& working) {
  CatalogJobState& state = job.m_Catalog;
  std::list<BKBackupFileEntry> pieces;
  if (state.m_Store.ListBackupFiles(pieces) != 0) {
    job.channel.WriteLog(1, state.m_Store.LastResult(), kJobKindBackup, kLogLevelError,
                         u"Get backup set from database failed.");
    job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), kJobKindBackup, kLogLevelError,
                         working);
    return kResultSeekOrPieceList;
  }

  if (!pieces.empty()) {
    if (!StoredDigestMatches(pieces.front().password, job.m_Definition.m_strPassword)) {
      StartOver(job);
      if (int32_t result = SetAsideEarlierChain(job, PathsOf(pieces)); result != 0) return result;
      NoteAgentPieces(job, pieces);
      return RecreateWorkingCatalog(job, working);
    }
    bool missing = false;
    for (const BKBackupFileEntry& piece : pieces) {
      if (PieceIsMissing(piece)) {
        missing = true;
        break;
      }
    }
    if (missing) {
      if (job.channel.Report(kReportKindChainMissing, kReportCodeQuestion, 0, 0, 0, nullptr) != 0) {
        return kResultDeclined;
      }
      StartOver(job);
      if (int32_t result = SetAsideEarlierChain(job, PathsOf(pieces)); result != 0) return result;
      NoteAgentPieces(job, pieces);
      return RecreateWorkingCatalog(job, working);
    }
    return 0;
  }
  // A new chain in a destination whose catalog may still list pieces.
  job.m_Definition.m_nRunNumber = 1;
  return SetAsideEarlierChain(job, {});
}

}  // namespace

int32_t OpenJobCatalog(const CatalogJob& job) {
  if (edition::IsEdition2()) return OpenJobCatalogByPeriod(job);
  CatalogJobState& state = job.m_Catalog;
  const std::u16string working = WorkingCatalogPath(job);
  const std::u16string kept = KeptCatalogPath(job);

  PutBackInterruptedChain(job);
  // The kept catalog of a first run is left as it is: it is replaced only
  // when the new chain has been stored.
  DeleteFileW(working.c_str());
  if (job.m_Definition.m_nRunNumber >= 2) CopyFileW(kept.c_str(), working.c_str(), FALSE);

  if (int32_t result = OpenWorkingCatalog(job, working); result != 0) return result;
  if (int32_t result = DecideChain(job, working); result != 0) return result;
  // The catalog keeps the set's password digest; it and its copies (which
  // take its permissions) are for the owner's eyes only.
  RestrictToOwner(working.c_str());

  std::list<std::u16string> listed;
  state.m_Store.ListAllPiecePaths(listed);
  RememberListedPieces(job, listed);

  const bool incremental = job.m_Definition.m_nRunNumber > 1;
  state.m_nBackupMode = incremental ? 1 : 0;
  state.m_nSetState = incremental ? kSetStateIncremental : kSetStateFull;
  return 0;
}

int32_t AddToCatalog(const CatalogJob& job, BKFileNode& record) {
  CatalogJobState& state = job.m_Catalog;
  const int32_t type = static_cast<int32_t>(record.GetType());
  if (type == kEntryTypeHost) return 0;

  const std::u16string& name = record.GetName();
  if (type == kEntryTypeFolder && record.GetStoredLength() == 0) {
    if (state.m_Store.AddDirectory(record.GetPath()) < 0) {
      return LogCatalogFailure(job, u"Add catalog error.");
    }
    const bool drive_root = name.size() <= 3 && name.size() >= 2 && name[1] == u':';
    if (drive_root) return 0;
  }

  state.m_bCatalogTouched = 1;

  BKCatalogEntry entry;
  entry.path = record.GetPath();
  const size_t cut = name.rfind(u'\\');
  entry.name =
      type == kEntryTypeFolder && cut != std::u16string::npos ? name.substr(cut + 1) : name;
  entry.attribute = record.GetAttributes();
  entry.size = static_cast<int64_t>(record.GetSize());
  entry.type = type;
  entry.create_time = FileTimeToInt64(record.GetCreationTime());
  entry.modify_time = FileTimeToInt64(record.GetLastWriteTime());
  entry.access_time = FileTimeToInt64(record.GetLastAccessTime());
  entry.offset = static_cast<int64_t>(record.GetOffset());
  entry.comp_size = static_cast<int64_t>(record.GetStoredLength());
  entry.last_fragment = static_cast<int64_t>(record.GetLastPortion());
  // An item whose source could not be read whole is marked on its last row,
  // so the next run stores it again and a restore does not pass it as good.
  if ((record.GetFlags() & kFragmentReadFailed) != 0 && record.GetCutMarker() == 0)
    entry.last_fragment |= kRowItemIncomplete;
  entry.belong = job.m_Target.m_strContainerPath;
  entry.seq = job.m_Set.piece_number;
  entry.backup_type = job.m_Definition.m_nTargetKind;
  entry.state = state.m_nSetState;
  FILETIME start{};
  if (SystemTimeToFileTime(&job.m_Definition.m_JobStartTime, &start))
    entry.backup_time = FileTimeToInt64(start);
  entry.host_name = state.m_strComputerName;
  if (job.m_Definition.m_nTargetKind == kTargetAgentFile)
    entry.agent_name = job.m_Definition.m_strAgentHost;
  entry.source_type = state.m_nSourceType;

  if (state.m_Store.AddNode(entry) != 0) return LogCatalogFailure(job, u"Add catalog error.");
  // The row is written: the set keeps the record packed from now on.
  if (BKFileNodeList* records = job.m_Target.m_Links.records;
      records != nullptr && records->GetTail() == &record) {
    records->MarkTailWritten();
  }

  // The size the file has once the batch is committed, from the
  // connection: no look at the file per record.
  if (const int64_t size = state.m_Store.DatabaseSize(); size > 0) {
    ChargeCatalogGrowth(job, static_cast<uint64_t>(size));
  }
  return 0;
}

int32_t RecordPassword(const CatalogJob& job) {
  std::u16string digest;
  if (!job.m_Definition.m_strPassword.empty()) {
    if (int32_t result = PasswordDigest(job.m_Definition.m_strPassword, &digest); result != 0) {
      job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError, u"Set password error.");
      return result;
    }
  }
  if (job.m_Catalog.m_Store.SetPassword(job.m_Target.m_strContainerPath, digest,
                                           job.m_Definition.m_strPasswordHint) != 0) {
    return LogCatalogFailure(job, u"Set password error.");
  }
  return 0;
}

int32_t CopyCatalogToDestination(const CatalogJob& job) {
  CatalogJobState& state = job.m_Catalog;
  const std::u16string working = WorkingCatalogPath(job);
  const std::u16string destination = job.m_Definition.m_strDestinationFolder + CatalogFileName(job);
  if (state.m_Store.Commit() != 0) return LogCatalogFailure(job, u"Add catalog error.");
  state.m_Store.Close();

  DWORD error = ERROR_SUCCESS;
  switch (job.m_Definition.m_nTargetKind) {
    case kTargetOnlineObject:
      if (int32_t result = CopyToOnlineStorage(job, working, destination); result != 0)
        return result;
      break;
    case kTargetDiscFile:
      if (int32_t result = CopyToDisc(job, working); result != 0) return result;
      break;
    case kTargetAgentFile:
      if (int32_t result = CopyToAgent(job, working, destination); result != 0) return result;
      break;
    default:
      DeleteFileW(destination.c_str());
      if (!CopyWithIdentityRetry(job, working, destination, &error))
        return CopyFailed(job, error, kJobKindBackup);
      // The copy must be on the destination's device before the set counts
      // as stored.
      if (int32_t flushed = FlushAndCheckFile(destination, FileSize(working)); flushed != 0)
        return CopyFailed(job, static_cast<DWORD>(flushed), kJobKindBackup);
      break;
  }

  // Unlike the other rows of this step, this one is written with type 1.
  const std::u16string kept = KeptCatalogPath(job);
  if (!CopyWithIdentityRetry(job, working, kept, &error)) {
    return CopyFailed(job, error, kJobKindRestore);
  }
  if (int32_t flushed = FlushAndCheckFile(kept, FileSize(working)); flushed != 0)
    return CopyFailed(job, static_cast<DWORD>(flushed), kJobKindRestore);

  if (!DeleteFileW(working.c_str())) {
    job.m_Identity.Switch(job.channel);
    DeleteFileW(working.c_str());
    job.m_Identity.Switch(job.channel);
  }
  return 0;
}

int32_t PruneRetiredSets(const CatalogJob& job) {
  CatalogStore& store = job.m_Catalog.m_Store;
  const int32_t kind = job.m_Definition.m_nTargetKind;
  if (kind == kTargetLocalFile || kind == kTargetExternalDiskFile || kind == kTargetOnlineObject) {
    std::list<std::u16string> retired;
    store.ListRetiredPaths(retired);
    for (const std::u16string& path : retired) {
      if (kind == kTargetOnlineObject) {
        DeleteS3File(path.c_str());
      } else {
        DeleteFileW(path.c_str());
      }
    }
    store.RemoveRetired();
  }
  store.RetireBackupFiles();
  return 0;
}

/*
 * Carries a backup job's catalog from one run to the next. MakeWorkingFolders sets the folders
 * from which the path functions build their names, so it comes first. OpenJobCatalog then copies
 * the kept history into a working file, opens the job's store on it and decides between a full and
 * an incremental run; AddToCatalog, RecordPassword and PruneRetiredSets work on that open store.
 * CopyCatalogToDestination closes the store, copies the file to the destination and to the catalog
 * folder and deletes it, so it comes last.
 */
#include "catalog/catalog_lifecycle.h"

#include <sqlite3.h>

#include <algorithm>
#include <list>
#include <new>
#include <vector>

#include "catalog/catalog_job_state.h"
#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "components/cloudkeep/cloudkeep.h"
#include "container/cipher_state.h"
#include "engine/job_engine.h"
#include "include/kestrun.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/times.h"
#include "platform/win_error.h"
#include "restore/directory_tree.h"
#include "system/desktop_identity.h"
#include "system/host_folder.h"
#include "targets/component_calls.h"
#include "targets/space_budget.h"

namespace {

// The question of a missing piece of an earlier backup.
constexpr int32_t kReportKindCatalog = 11;
constexpr int32_t kReportCodePieceMissing = 5;

constexpr size_t kDigestLength = 24;

int32_t LogCatalogFailure(CJobEngine& engine, std::u16string_view message) {
  CatalogStore& store = engine.m_Catalog.m_Store;
  // An operation that failed always kept a SQLite code; SQLITE_ERROR stands
  // in should one ever report failure with none.
  const int32_t code = store.LastResult() != SQLITE_OK ? store.LastResult() : SQLITE_ERROR;
  engine.WriteLog(1, code, 0, 3, message);
  return code;
}

// Opens the working catalog; on failure logs the catalog's code and the
// path with the thread's last error. 0 or 8201.
int32_t OpenWorkingCatalog(CJobEngine& engine, const std::u16string& working) {
  CatalogStore& store = engine.m_Catalog.m_Store;
  if (store.Open(working) == 0) return 0;
  engine.WriteLog(1, store.LastResult(), 0, 3, u"Open catalog error.");
  engine.WriteLog(1, static_cast<int32_t>(GetLastError()), 0, 3, working);
  return kResultCannotOpen;
}

// Changes only the job's fields; the caller renews the catalog and deletes the pieces. Mode and
// set state are set here because the password branch of OpenJobCatalog returns before they are
// worked out.
void StartOver(CJobEngine& engine) {
  engine.m_Job.m_nRunNumber = 1;
  engine.m_Catalog.m_nBackupMode = 0;
  engine.m_Catalog.m_nSetState = kSetStateFull;
}

// Pieces written to the local file system (local, network and external-disk
// destinations) are there to be looked for and deleted. The recorded path of
// a piece on a disc, online or on an agent does not name a local file: a
// local file of that name is someone else's.
bool PieceIsLocal(const BKBackupFileEntry& piece) {
  return piece.type == kTargetLocalFile || piece.type == kTargetExternalDiskFile;
}

// Works from the list in memory, so it can still run after the catalog was emptied. Results are
// ignored: a piece already gone must not keep the others from being deleted.
void DeletePieceFiles(const std::list<BKBackupFileEntry>& pieces) {
  for (const BKBackupFileEntry& piece : pieces) {
    if (PieceIsLocal(piece)) DeleteFileW(piece.path.c_str());
  }
}

// Empties the catalog by making it anew. 0 or 8201.
int32_t RecreateWorkingCatalog(CJobEngine& engine, const std::u16string& working) {
  // Closed first, because Windows can refuse to delete an open file, and the old rows would then
  // still be there after reopening.
  engine.m_Catalog.m_Store.Close();
  DeleteFileW(working.c_str());
  return OpenWorkingCatalog(engine, working);
}

// A folder of the piece's name counts as missing, and so does a path whose attributes cannot be
// read for whatever reason. A piece that is not local is never reported missing.
bool PieceIsMissing(const BKBackupFileEntry& piece) {
  if (!PieceIsLocal(piece)) return false;
  const DWORD attributes = GetFileAttributesW(piece.path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// CopyFileW over an existing file, retried once under the other identity.
bool CopyWithIdentityRetry(CJobEngine& engine, const std::u16string& from, const std::u16string& to,
                           DWORD* error) {
  // `error` is written only when both attempts fail, and then holds the code of the second.
  if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return true;
  SwitchIdentity(engine);
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    *error = GetLastError();
    return false;
  }
  SwitchIdentity(engine);
  return true;
}

int32_t CopyFailed(CJobEngine& engine, DWORD error, int32_t type) {
  engine.m_bSystemError = 1;
  engine.WriteLog(engine.m_bSystemError, static_cast<int32_t>(error), type, 3, u"Copy file error.");
  return static_cast<int32_t>(error);
}


// Catalog copies to a disc, online storage or an agent go through a buffer
// of this size.
constexpr DWORD kTransferBytes = 64 * 1024;

// The working catalog opened for reading, closed on destruction.
class CatalogReader {
 public:
  // Sharing for reading only makes this open fail while another handle can write the file, so the
  // store has to be closed before.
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
    if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return 0;
    return read;
  }

 private:
  HANDLE handle_;
};

void LogCopyStep(CJobEngine& engine, int32_t code, std::u16string_view message) {
  engine.WriteLog(engine.m_bSystemError, code, 0, 3, message);
}

int32_t SystemFailure(CJobEngine& engine, std::u16string_view message) {
  engine.m_bSystemError = 1;
  // Taken before logging, since calls made there could replace the thread's last error.
  const int32_t error = static_cast<int32_t>(GetLastError());
  LogCopyStep(engine, error, message);
  return error;
}

// The transfer buffer, or false after logging that it could not be had.
bool AllocateTransferBuffer(CJobEngine& engine, std::vector<uint8_t>* buffer) {
  try {
    // The buffer's size is also what CatalogReader::Read asks for each time: a catalog of 150,000
    // bytes goes out in blocks of 65,536, 65,536 and 18,928.
    buffer->resize(kTransferBytes);
    return true;
  } catch (const std::bad_alloc&) {
    LogCopyStep(engine, kResultOutOfMemory, u"Memory allocate error.");
    return false;
  }
}

// The name of the catalog copy on a disc and online, where every run keeps
// its own: "<base name>_<run number>.CAL".
std::u16string NumberedCatalogName(const CJobEngine& engine) {
  // Base name "Docs" and run 3 give "Docs_3.CAL", where CatalogFileName gives "Docs.CAL" for every
  // run.
  return FormatText(u"%s_%d.CAL", engine.m_strBaseName, engine.m_Job.m_nRunNumber);
}

int32_t CopyToOnlineStorage(CJobEngine& engine, const std::u16string& working,
                            const std::u16string& destination) {
  if (int32_t result = DeleteS3File(destination.c_str()); result != 0) {
    engine.m_bSystemError = 1;
    LogCopyStep(engine, result, u"Delete file error.");
    return result;
  }
  std::vector<uint8_t> buffer;
  if (!AllocateTransferBuffer(engine, &buffer)) return kResultOutOfMemory;

  // A reference to the target's own pointer, so the calls below act on that field. An object left
  // there is destroyed first, as creating a new one over it would lose it.
  S3FileObject*& object = engine.m_Target.m_TargetFile.m_pOnlineObject;
  if (object != nullptr) DestroyS3FileObject(&object);
  int32_t result = CreateS3FileObject(&object);
  if (result == 0) result = object->Name(NumberedCatalogName(engine).c_str());
  if (result != 0) {
    LogCopyStep(engine, result, u"Create file error.");
    return result;
  }
  CatalogReader reader(working);
  if (!reader.IsOpen()) return SystemFailure(engine, u"Open file error.");
  while (DWORD count = reader.Read(buffer)) {
    if (int32_t written = OnlineWriteAll(object, buffer.data(), count); written != 0) {
      LogCopyStep(engine, written, u"Write file to S3 error.");
      break;
    }
  }
  OnlineFinishUpload(object);
  DestroyS3FileObject(&object);
  return 0;
}

int32_t CopyToDisc(CJobEngine& engine, const std::u16string& working) {
  std::vector<uint8_t> buffer;
  // Allocated before the disc file is created, so running out of memory leaves no file begun.
  if (!AllocateTransferBuffer(engine, &buffer)) return kResultOutOfMemory;
  if (int32_t result = DiscCreateFile(NumberedCatalogName(engine).c_str()); result != 0) {
    LogCopyStep(engine, result, u"Create file to cd/dvd error.");
    return result;
  }
  CatalogReader reader(working);
  if (!reader.IsOpen()) {
    DiscCloseFile(nullptr);
    return SystemFailure(engine, u"Open file error.");
  }
  while (DWORD count = reader.Read(buffer)) {
    DWORD written = 0;
    if (int32_t result = DiscWriteSlice(buffer.data(), count, &written); result != 0) {
      LogCopyStep(engine, result, u"Write file to cd/dvd error.");
      break;
    }
  }
  DiscCloseFile(nullptr);
  return 0;
}

int32_t CopyToAgent(CJobEngine& engine, const std::u16string& working,
                    const std::u16string& destination) {
  TargetFile& target = engine.m_Target.m_TargetFile;
  AgentRemovePath(target.m_hAgentSession, destination.c_str());
  std::vector<uint8_t> buffer;
  if (!AllocateTransferBuffer(engine, &buffer)) return kResultOutOfMemory;
  // A handle still held in the field is closed first; assigning the new one would lose it.
  if (target.m_hAgentFile != 0) {
    AgentCloseHandle(target.m_hAgentSession, target.m_hAgentFile);
    target.m_hAgentFile = 0;
  }
  // Kept in the target's field so that a job that stops here still closes it.
  target.m_hAgentFile = AgentOpenForCatalogCopy(target.m_hAgentSession, destination.c_str());
  if (target.m_hAgentFile == 0) return SystemFailure(engine, u"Create file to agent error.");
  CatalogReader reader(working);
  if (!reader.IsOpen()) return SystemFailure(engine, u"Open file error.");
  while (DWORD count = reader.Read(buffer)) {
    DWORD written = 0;
    if (!AgentWriteFile(target.m_hAgentFile, buffer.data(), count, &written)) {
      SystemFailure(engine, u"Write file to agent error.");
      break;
    }
  }
  AgentCloseHandle(target.m_hAgentSession, target.m_hAgentFile);
  target.m_hAgentFile = 0;
  return 0;
}

}  // namespace

std::u16string CatalogFileName(const CJobEngine& engine) {
  return FormatText(u"%s.CAL", engine.m_strBaseName);
}

// Plain joining works because MakeWorkingFolders ends both folders with a backslash. Before it has
// run, the folder is empty and this would be a relative name.
std::u16string WorkingCatalogPath(const CJobEngine& engine) {
  return engine.m_Catalog.m_strTempFolder + CatalogFileName(engine);
}

std::u16string KeptCatalogPath(const CJobEngine& engine) {
  return engine.m_Catalog.m_strCatalogFolder + CatalogFileName(engine);
}

int32_t MakeWorkingFolders(CJobEngine& engine) {
  char16_t host[MAX_PATH] = {};
  if (GetHostFolder(host, MAX_PATH) <= 0) {
    const DWORD error = GetLastError();
    // ERROR_PATH_NOT_FOUND stands in when the failure left no error code, so that the caller
    // cannot take the result for success.
    return static_cast<int32_t>(error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND);
  }
  CatalogJobState& state = engine.m_Catalog;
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
  // Only a prefix counts: a digest of 32 characters is cut to 24 and compared with the first 24
  // stored ones, so further stored characters do not matter, while a shorter stored text is a
  // mismatch. An empty stored text is thus a mismatch once the job has a password.
  digest.resize(std::min(digest.size(), kDigestLength));
  return stored.substr(0, digest.size()) == digest;
}

int32_t OpenJobCatalog(CJobEngine& engine) {
  CatalogJobState& state = engine.m_Catalog;
  const std::u16string working = WorkingCatalogPath(engine);
  const std::u16string kept = KeptCatalogPath(engine);

  // A working file left by an earlier run must go: otherwise a first run, or one whose kept copy
  // cannot be copied, would go on with its rows.
  DeleteFileW(working.c_str());
  if (engine.m_Job.m_nRunNumber < 2) {
    DeleteFileW(kept.c_str());
  } else {
    // The result is not checked: without a kept copy the store makes a new, empty catalog, no
    // pieces are listed, and the run becomes number 1, a full backup.
    CopyFileW(kept.c_str(), working.c_str(), FALSE);
  }

  if (int32_t result = OpenWorkingCatalog(engine, working); result != 0) return result;

  std::list<BKBackupFileEntry> pieces;
  if (state.m_Store.ListBackupFiles(pieces) != 0) {
    engine.WriteLog(1, state.m_Store.LastResult(), 0, 3, u"Get backup set from database failed.");
    engine.WriteLog(1, static_cast<int32_t>(GetLastError()), 0, 3, working);
    return kResultSeekOrPieceList;
  }

  if (!pieces.empty()) {
    // A changed password ends the history without asking: the local pieces are deleted and the run
    // is full. Only the first listed piece is compared.
    if (!StoredDigestMatches(pieces.front().password, engine.m_Job.m_strPassword)) {
      StartOver(engine);
      DeletePieceFiles(pieces);
      return RecreateWorkingCatalog(engine, working);
    }
    bool missing = false;
    for (const BKBackupFileEntry& piece : pieces) {
      if (PieceIsMissing(piece)) {
        missing = true;
        break;
      }
    }
    if (missing) {
      // Zero means go on and start over. Any other answer stops here, with the kept catalog and
      // the earlier pieces untouched.
      if (engine.Report(kReportKindCatalog, kReportCodePieceMissing, 0, 0, 0, nullptr, nullptr) != 0) {
        return kResultDeclined;
      }
      StartOver(engine);
      // The old pieces are deleted only once an empty catalog is open; if it cannot be opened,
      // they stay on disk.
      if (int32_t result = RecreateWorkingCatalog(engine, working); result != 0) return result;
      DeletePieceFiles(pieces);
    }
  } else {
    engine.m_Job.m_nRunNumber = 1;
  }

  // Read only now, because the branches above may have set the number back to 1. Run 4 with all
  // its pieces present gives mode 1 and the incremental state; run 4 with a missing piece has
  // become run 1 and gives mode 0 and the full state.
  const bool incremental = engine.m_Job.m_nRunNumber > 1;
  state.m_nBackupMode = incremental ? 1 : 0;
  state.m_nSetState = incremental ? kSetStateIncremental : kSetStateFull;
  return 0;
}

int32_t AddToCatalog(CJobEngine& engine, BKFileNode& record) {
  CatalogJobState& state = engine.m_Catalog;
  const int32_t type = static_cast<int32_t>(record.GetType());
  if (type == kEntryTypeHost) return 0;

  const std::u16string& name = record.GetName();
  if (type == kEntryTypeFolder && record.GetStoredLength() == 0) {
    if (state.m_Store.AddDirectory(record.GetPath()) < 0) {
      return LogCatalogFailure(engine, u"Add catalog error.");
    }
    // A drive root such as "C:" or "C:\" (two or three characters, the second a colon) gets a
    // directory row but no entry. Returning here also leaves m_bCatalogTouched as it was, so a
    // container with nothing but roots still counts as having recorded nothing. The length is
    // tested before name[1] is read.
    const bool drive_root = name.size() <= 3 && name.size() >= 2 && name[1] == u':';
    if (drive_root) return 0;
  }

  state.m_bCatalogTouched = 1;

  BKCatalogEntry entry;
  entry.path = record.GetPath();
  const size_t cut = name.rfind(u'\\');
  // A folder's name may hold a path: "C:\Data\Sub" is recorded as "Sub". Other types keep the name
  // as it is.
  entry.name = type == kEntryTypeFolder && cut != std::u16string::npos ? name.substr(cut + 1) : name;
  entry.attribute = record.GetAttributes();
  entry.size = static_cast<int64_t>(record.GetSize());
  entry.type = type;
  entry.create_time = FileTimeToInt64(record.GetCreationTime());
  entry.modify_time = FileTimeToInt64(record.GetLastWriteTime());
  entry.access_time = FileTimeToInt64(record.GetLastAccessTime());
  entry.offset = static_cast<int64_t>(record.GetOffset());
  entry.comp_size = static_cast<int64_t>(record.GetStoredLength());
  entry.last_fragment = static_cast<int64_t>(record.GetLastPortion());
  entry.belong = engine.m_strContainerPath;
  entry.seq = engine.m_Container.set.piece_number;
  entry.backup_type = engine.m_Job.m_nTargetKind;
  entry.state = state.m_nSetState;
  FILETIME start{};
  // The start of the job, not the present moment, so that rows added hours apart carry the same
  // backup_time. If the conversion fails, the field keeps its initial value.
  if (SystemTimeToFileTime(&engine.m_JobStartTime, &start)) entry.backup_time = FileTimeToInt64(start);
  entry.host_name = state.m_strComputerName;
  if (engine.m_Job.m_nTargetKind == kTargetAgentFile) entry.agent_name = engine.m_Job.m_strAgentHost;
  entry.source_type = state.m_nSourceType;

  if (state.m_Store.AddNode(entry) != 0) return LogCatalogFailure(engine, u"Add catalog error.");

  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Measured after the row is added; the size of the whole file is passed, not the difference. The
  // halves are joined in 64 bits: high 1 and low 16 give 4,294,967,312. A size that cannot be read
  // is passed over, since the row is already stored.
  if (GetFileAttributesExW(state.m_Store.CatalogPath().c_str(), GetFileExInfoStandard, &data)) {
    ChargeCatalogGrowth(engine, (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  }
  return 0;
}

int32_t RecordPassword(CJobEngine& engine) {
  // Stays empty without a password, and an empty digest is what StoredDigestMatches accepts for an
  // empty password on the next run.
  std::u16string digest;
  if (!engine.m_Job.m_strPassword.empty()) {
    if (int32_t result = PasswordDigest(engine.m_Job.m_strPassword, &digest); result != 0) {
      engine.WriteLog(0, result, 0, 3, u"Set password error.");
      return result;
    }
  }
  if (engine.m_Catalog.m_Store.SetPassword(engine.m_strContainerPath, digest,
                                           engine.m_Job.m_strPasswordHint) != 0) {
    return LogCatalogFailure(engine, u"Set password error.");
  }
  return 0;
}

int32_t CopyCatalogToDestination(CJobEngine& engine) {
  CatalogJobState& state = engine.m_Catalog;
  const std::u16string working = WorkingCatalogPath(engine);
  const std::u16string destination = engine.m_strDestinationFolder + CatalogFileName(engine);
  // Ends the store's writing before the file is read, and releases the file for its deletion at
  // the end.
  state.m_Store.Close();

  DWORD error = ERROR_SUCCESS;
  switch (engine.m_Job.m_nTargetKind) {
    case kTargetOnlineObject:
      if (int32_t result = CopyToOnlineStorage(engine, working, destination); result != 0) return result;
      break;
    case kTargetDiscFile:
      if (int32_t result = CopyToDisc(engine, working); result != 0) return result;
      break;
    case kTargetAgentFile:
      if (int32_t result = CopyToAgent(engine, working, destination); result != 0) return result;
      break;
    default:
      DeleteFileW(destination.c_str());
      if (!CopyWithIdentityRetry(engine, working, destination, &error)) return CopyFailed(engine, error, 0);
      break;
  }

  // Unlike the other rows of this step, this one is written with type 1.
  if (!CopyWithIdentityRetry(engine, working, KeptCatalogPath(engine), &error)) {
    return CopyFailed(engine, error, 1);
  }

  if (!DeleteFileW(working.c_str())) {
    SwitchIdentity(engine);
    // A failure here is not reported: OpenJobCatalog deletes the same file before using it again.
    DeleteFileW(working.c_str());
    SwitchIdentity(engine);
  }
  return 0;
}

// Files of pieces retired earlier are deleted before RemoveRetired, because their paths are listed
// from the catalog. RetireBackupFiles comes last, so what it retires now is not among the files
// deleted by this call. On other targets, such as a disc or an agent, neither step of the removal
// runs and only the retiring is done.
int32_t PruneRetiredSets(CJobEngine& engine) {
  CatalogStore& store = engine.m_Catalog.m_Store;
  const int32_t kind = engine.m_Job.m_nTargetKind;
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

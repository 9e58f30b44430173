#include "system/backup_file.h"

#include "platform/attributes.h"
#include "platform/backup_stream.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/win_error.h"
#include "platform/directory_tree.h"
#include "platform/long_path.h"

namespace {

// Links are items of their own: opened as themselves, never followed.
constexpr DWORD kOpenFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// The path up to its last backslash (the folder), or empty.
std::u16string_view ParentOf(std::u16string_view path) {
  // "C:\docs\a.txt" gives "C:\docs", but "C:\a.txt" gives just "C:", so a caller that needs a
  // folder path ending in a backslash has to add it.
  size_t slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash);
}

}  // namespace

CBackupFile::CBackupFile()
    : m_hFile(INVALID_HANDLE_VALUE),
      m_pContext(nullptr),
      m_bReading(0),
      m_dwSourceAttributes(0),
      m_bRawMode(0),
      m_dwEndError(ERROR_SUCCESS) {}

CBackupFile::~CBackupFile() { Close(); }

// Chooses the interface by m_dwSourceAttributes, so the caller must store the item's attributes
// first. Both branches leave the reason for a failure in the last error, which OpenForBackup
// examines.
bool CBackupFile::OpenSource(std::u16string_view source_path, std::u16string_view formed_path) {
  if ((m_dwSourceAttributes & FILE_ATTRIBUTE_ENCRYPTED) != 0) {
    m_bRawMode = 1;
    std::u16string source(source_path);
    DWORD result = OpenEncryptedFileRawW(source.c_str(), 0, &m_pContext);
    if (result != ERROR_SUCCESS) {
      m_pContext = nullptr;
      SetLastError(result);
      return false;
    }
    return true;
  }
  std::u16string formed(formed_path);
  // Sharing only reads makes this fail with ERROR_SHARING_VIOLATION while another program has the
  // file open for writing, and that error is what leads to a snapshot.
  m_hFile = CreateFileW(formed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        kOpenFlags, nullptr);
  return m_hFile != INVALID_HANDLE_VALUE;
}

int32_t CBackupFile::OpenForBackupWithoutSnapshot(std::u16string_view path) {
  return OpenForBackup(path, SnapshotFallback::kNever);
}

int32_t CBackupFile::OpenForBackup(std::u16string_view path) {
  return OpenForBackup(path, SnapshotFallback::kWhenLocked);
}

int32_t CBackupFile::OpenForBackup(std::u16string_view path, SnapshotFallback fallback) {
  std::u16string formed;
  if (!m_strSnapshotFolder.empty()) {
    if (path.find(u'\\') == std::u16string_view::npos) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return -1;
    }
    if (!FormSnapshotPath(m_strSnapshotFolder, path, &formed)) return -1;
  } else if (!FormLongPath(path, &formed)) {
    return -1;
  }
  std::u16string source(path);
  m_dwSourceAttributes = GetFileAttributesW(source.c_str());
  bool opened = m_dwSourceAttributes != INVALID_FILE_ATTRIBUTES && OpenSource(path, formed);

  if (!opened && fallback == SnapshotFallback::kWhenLocked &&
      GetLastError() == ERROR_SHARING_VIOLATION && path.size() > 1 && path[1] == u':') {
    m_SnapKeeper.VssBackupComplete();
    m_strSnapshotFolder.clear();
    std::u16string folder(ParentOf(path));
    folder.push_back(u'\\');
    char16_t snapshot[kSnapshotFolderUnits] = {};
    uint32_t length = static_cast<uint32_t>(folder.size());
    int32_t result = m_SnapKeeper.VssStartBackup(folder.c_str(), snapshot, &length);
    if (result != 0) {
      // Without a snapshot the item stays what it was: locked.
      SetLastError(ERROR_SHARING_VIOLATION);
    } else {
      m_strSnapshotFolder.assign(snapshot, length);
      if (FormSnapshotPath(m_strSnapshotFolder, path, &formed)) {
        m_dwSourceAttributes = GetFileAttributesW(source.c_str());
        m_bRawMode = 0;
        opened = m_dwSourceAttributes != INVALID_FILE_ATTRIBUTES && OpenSource(path, formed);
      }
    }
  }
  m_bReading = 1;
  if (!m_bRawMode) m_pContext = nullptr;
  return opened ? 0 : -1;
}

int32_t CBackupFile::OpenForBackup(std::u16string_view path, const FoundEntry& found) {
  // Encrypted sources go through the raw export, which opens them by path,
  // and a snapshot in use is read by its own path.
  const DWORD listed = found.data->dwFileAttributes;
  if ((listed & FILE_ATTRIBUTE_ENCRYPTED) != 0 || !m_strSnapshotFolder.empty()) return OpenForBackup(path);
  m_dwSourceAttributes = listed;
  m_bRawMode = 0;
  m_pContext = nullptr;
  m_bReading = 1;
  m_hFile = OpenFoundEntryW(found, kOpenFlags);
  if (m_hFile != INVALID_HANDLE_VALUE) return 0;
  // A source that another program holds locked is read from a snapshot of
  // its folder, which only the path form can reach.
  if (GetLastError() == ERROR_SHARING_VIOLATION) return OpenForBackup(path);
  return -1;
}

int32_t CBackupFile::ReadStream(void* buffer, uint32_t size) {
  DWORD count = 0;
  if (BackupRead(m_hFile, static_cast<BYTE*>(buffer), size, &count, FALSE, TRUE, &m_pContext)) {
    return static_cast<int32_t>(count);
  }
  if (GetLastError() == ERROR_NOT_SUPPORTED) return static_cast<int32_t>(count);
  return -1;
}

DWORD CBackupFile::ExportRaw(PFE_EXPORT_FUNC callback, void* callback_context) {
  return ReadEncryptedFileRaw(callback, callback_context, m_pContext);
}

// Tries the open first and builds the parent tree only after ERROR_PATH_NOT_FOUND, then tries once
// more. If that fails too, its error is the one the caller sees.
int32_t CBackupFile::OpenForRestoreWith(std::u16string_view path, DWORD disposition) {
  std::u16string formed;
  if (!FormLongPath(path, &formed)) return -1;
  m_hFile = CreateFileW(formed.c_str(), GENERIC_WRITE, 0, nullptr, disposition, kOpenFlags, nullptr);
  m_pContext = nullptr;
  m_dwEndError = ERROR_SUCCESS;
  m_bReading = 0;
  if (m_hFile == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
    CreateDirectoryTree(ParentOf(path));
    m_hFile = CreateFileW(formed.c_str(), GENERIC_WRITE, 0, nullptr, disposition, kOpenFlags, nullptr);
  }
  return m_hFile != INVALID_HANDLE_VALUE ? 0 : -1;
}

int32_t CBackupFile::CreateForRestore(std::u16string_view path) {
  return OpenForRestoreWith(path, CREATE_ALWAYS);
}

int32_t CBackupFile::OpenForRestore(std::u16string_view path) {
  return OpenForRestoreWith(path, OPEN_ALWAYS);
}

int32_t CBackupFile::OpenRawForRestore(std::u16string_view path, bool is_directory) {
  std::u16string formed;
  if (!FormLongPath(path, &formed)) return -1;
  ULONG flags = is_directory ? CREATE_FOR_IMPORT | CREATE_FOR_DIR : CREATE_FOR_IMPORT;
  DWORD result = OpenEncryptedFileRawW(formed.c_str(), flags, &m_pContext);
  if (result == ERROR_PATH_NOT_FOUND) {
    CreateDirectoryTree(ParentOf(path));
    result = OpenEncryptedFileRawW(formed.c_str(), flags, &m_pContext);
  }
  if (result != ERROR_SUCCESS) {
    m_pContext = nullptr;
    SetLastError(result);
    return -1;
  }
  m_bRawMode = 1;
  m_bReading = 0;
  m_strRawPath.assign(path);
  return 0;
}

// Stream mode leaves m_bRawMode as it is, so the object must be new or closed, when the flag is 0.
// In raw mode the handle is passed to the import open and not stored in m_hFile, so SetTimes has
// no handle to work on.
int32_t CBackupFile::AttachForRestore(HANDLE handle, bool raw, bool is_directory) {
  m_bReading = 0;
  m_pContext = nullptr;
  if (!raw) {
    m_hFile = handle;
    return m_hFile != INVALID_HANDLE_VALUE ? 0 : -1;
  }
  DWORD result = OpenEncryptedFileRawForImport(handle, is_directory, &m_pContext);
  if (result != ERROR_SUCCESS) {
    m_pContext = nullptr;
    SetLastError(result);
    return -1;
  }
  m_bRawMode = 1;
  return 0;
}

// The context carries the position in the stream from call to call, so the pieces need not match
// those the stream was read in. A short write counts as a failure.
int32_t CBackupFile::WriteStream(const void* bytes, uint32_t length) {
  DWORD written = 0;
  if (!BackupWrite(m_hFile, static_cast<const BYTE*>(bytes), length, &written, FALSE, FALSE,
                   &m_pContext)) {
    return -1;
  }
  return written == length ? 0 : -1;
}

DWORD CBackupFile::ImportRaw(PFE_IMPORT_FUNC callback, void* callback_context) {
  return WriteEncryptedFileRaw(callback, callback_context, m_pContext);
}

// Belongs after the last WriteStream, since writing moves the last-write time, and before Close,
// which gives up the handle. A null pointer leaves that time unchanged.
int32_t CBackupFile::SetTimes(const FILETIME* creation, const FILETIME* last_access,
                              const FILETIME* last_write) {
  return SetFileTime(m_hFile, creation, last_access, last_write) ? 0 : -1;
}

int32_t CBackupFile::GetInformation(BY_HANDLE_FILE_INFORMATION* information) const {
  // A source is described as it was opened: the stream read from it is.
  if (m_bReading) return GetFileInformationAtOpen(m_hFile, information) ? 0 : -1;
  return GetFileInformationByHandle(m_hFile, information) ? 0 : -1;
}

// Only a BackupWrite context can be asked; when reading or in raw mode m_pContext is of another
// kind.
std::u16string CBackupFile::HardLinkSource() const {
  return m_bReading || m_bRawMode ? std::u16string() : BackupWriteHardLinkSource(m_pContext);
}

// Raw mode keeps no handle, and in stream mode the context is null until the first read or write,
// so either one counts.
bool CBackupFile::IsOpen() const {
  return m_hFile != INVALID_HANDLE_VALUE || m_pContext != nullptr;
}

// The order matters: ending a stream context needs the open handle, and the snapshot must outlast
// the handle opened in it. What is released is also reset, so a second call, such as the
// destructor's, finds nothing left to release.
int32_t CBackupFile::Close() {
  if (m_pContext != nullptr) {
    if (m_bRawMode) {
      CloseEncryptedFileRaw(m_pContext);
      m_bRawMode = 0;
    } else if (m_bReading) {
      BackupRead(m_hFile, nullptr, 0, nullptr, TRUE, TRUE, &m_pContext);
    } else if (!BackupWrite(m_hFile, nullptr, 0, nullptr, TRUE, TRUE, &m_pContext)) {
      m_dwEndError = GetLastError();
    }
    m_pContext = nullptr;
  }
  if (m_hFile != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
  }
  if (!m_strSnapshotFolder.empty()) {
    m_SnapKeeper.VssBackupComplete();
    m_strSnapshotFolder.clear();
  }
  // A failed raw open leaves the flag set with a null context, which the first block skips.
  m_bRawMode = 0;
  return 0;
}

// CBackupFile: one source item opened for backup, or one restore target,
// read or written as a Windows backup stream (BackupRead / BackupWrite) or,
// for items that carry the encrypted attribute, through the raw
// encrypted-file interface.
//
// Items are opened with FILE_FLAG_OPEN_REPARSE_POINT, both ways: a symbolic
// link is read and restored as the link itself, never as what it points
// to, and a restore never writes through a link that stands at its target.
//
// Paths are formed by the long-path rule (long_path.h). A source that
// another program holds locked (ERROR_SHARING_VIOLATION) on a drive-letter
// path is read from a snapshot of its folder taken through the snapshot
// component; a UNC source has no snapshot. The class logs nothing: failures
// return -1 (or the Win32 result of the raw calls) and leave the Win32 error
// in the thread's last error.
//
// One object serves one item on one thread: created closed, opened for
// backup or for restore, read or written, optionally given times, closed.
#ifndef KESTRUN_SYSTEM_BACKUP_FILE_H_
#define KESTRUN_SYSTEM_BACKUP_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "components/snapkeep/snapkeep.h"
#include "platform/encrypted_raw.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/win_types.h"

class CBackupFile {
 public:
  CBackupFile();
  virtual ~CBackupFile();
  CBackupFile(const CBackupFile&) = delete;
  CBackupFile& operator=(const CBackupFile&) = delete;

  // Reading side. 0 or -1. An encrypted source opens in raw mode. A locked
  // source for which no snapshot can be had fails with
  // ERROR_SHARING_VIOLATION.
  int32_t OpenForBackup(std::u16string_view path);
  // The same, except that a locked source stays unopened
  // (ERROR_SHARING_VIOLATION) rather than read from a snapshot: for a reader
  // that only works ahead of the job, for which making one is not worth it.
  int32_t OpenForBackupWithoutSnapshot(std::u16string_view path);
  // The same for `path` as a folder search found it: the source is opened
  // from the search's open folder and its attributes are the listing's, so
  // nothing is looked up again by the whole path. An encrypted or locked
  // source takes the path way above.
  int32_t OpenForBackup(std::u16string_view path, const FoundEntry& found);
  // Bytes delivered, 0 at the end of the stream (also when the stream ends
  // with ERROR_NOT_SUPPORTED), -1 on error.
  int32_t ReadStream(void* buffer, uint32_t size);
  // Raw mode: the whole raw stream to `callback`; ReadEncryptedFileRaw's
  // Win32 result.
  DWORD ExportRaw(PFE_EXPORT_FUNC callback, void* callback_context);
  bool IsRaw() const { return m_bRawMode != 0; }

  // Writing side. CreateForRestore creates or truncates a file;
  // OpenForRestore opens or creates a folder or file without truncating it.
  // A missing parent folder is created with its whole tree. 0 or -1.
  int32_t CreateForRestore(std::u16string_view path);
  int32_t OpenForRestore(std::u16string_view path);
  // Opens a file or folder for raw import, creating a missing parent tree.
  // 0 or -1.
  int32_t OpenRawForRestore(std::u16string_view path, bool is_directory);
  // Takes a file or folder already opened for writing (the restore opens its
  // targets through the confined resolver, platform/confined_leaf.h) and
  // writes it as a backup stream, or with `raw` through the raw import. The
  // object owns `handle` from here on, also when the call fails. 0 or -1.
  int32_t AttachForRestore(HANDLE handle, bool raw, bool is_directory);
  // 0 when all bytes were taken, -1 otherwise.
  int32_t WriteStream(const void* bytes, uint32_t length);
  // Raw mode: the import fed by `callback`; WriteEncryptedFileRaw's result.
  DWORD ImportRaw(PFE_IMPORT_FUNC callback, void* callback_context);
  // SetFileTime on the open handle. 0 or -1.
  int32_t SetTimes(const FILETIME* creation, const FILETIME* last_access,
                   const FILETIME* last_write);

  bool IsOpen() const;
  // Ends the stream context (which applies a restored item's metadata),
  // closes the handle and releases the snapshot. Always 0; what ending a
  // restore's stream gave is kept for EndError.
  int32_t Close();

  // The Win32 result of ending the last restore stream at Close: a link,
  // FIFO or device node that could not be made, or metadata that could not
  // be applied. ERROR_SUCCESS otherwise.
  DWORD EndError() const { return m_dwEndError; }
  // The engine path of the item stored first, when the stream written so
  // far is a second name of it (a hard link); empty otherwise.
  std::u16string HardLinkSource() const;

  // GetFileInformationByHandle on the open source or target. 0 or -1.
  int32_t GetInformation(BY_HANDLE_FILE_INFORMATION* information) const;

  // The attributes the source had when it was opened for backup.
  DWORD SourceAttributes() const { return m_dwSourceAttributes; }

 private:
  enum class SnapshotFallback { kWhenLocked, kNever };
  int32_t OpenForBackup(std::u16string_view path, SnapshotFallback fallback);

  int32_t OpenForRestoreWith(std::u16string_view path, DWORD disposition);
  // Step 3 of the open for backup: raw export open or backup-semantics open.
  bool OpenSource(std::u16string_view source_path, std::u16string_view formed_path);

  std::u16string m_strSnapshotFolder;  // empty when no snapshot is in use
  HANDLE m_hFile;
  void* m_pContext;  // BackupRead/BackupWrite context, or the raw context
  int32_t m_bReading;
  DWORD m_dwSourceAttributes;
  int32_t m_bRawMode;
  std::u16string m_strRawPath;
  DWORD m_dwEndError;
  CSnapKeeper m_SnapKeeper;
};

#endif  // KESTRUN_SYSTEM_BACKUP_FILE_H_

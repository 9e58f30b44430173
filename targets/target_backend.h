// TargetBackend: the operations of one destination kind behind TargetFile
// (targets/target_file.h), which picks the backend of its current kind and
// keeps what every kind shares (the file name, the count of bytes handed to
// Write, the stop flag of a failed write).
//
// Contract of every backend (the codes and log rows of each kind are given
// in its own header):
// - CreateForWrite creates (replacing) the container file of the job's path
//   (`file_name` alone where the kind names files without a folder) and
//   closes whatever this backend had open before. 0, or a code after one
//   log row.
// - OpenForRead opens the job's path for reading, closing whatever this
//   backend had open before. 0, or a code after its log rows.
// - Seek moves the position; `reading` tells the restore side from the
//   backup side (it picks the job kind of the log row).
// - Read reads up to `count` bytes into `buffer`; `*read` is 0 on entry.
// - Write writes `count` > 0 bytes; `*written` is 0 on entry and receives
//   the bytes taken. On failure it logs one row; the caller stops the job.
// - Close closes what is open and, when `new_name` is given, renames the
//   file to it. 0, or the rename's error after ReportRenameFailure.
// - Release closes what is open, without renaming or logging. Never fails.
// - FreeSpace: the bytes that may still be written to the job's destination.
// Nothing is open before the first create or open and after Close / Release;
// a backend's destructor closes what is still open, without logging.
#ifndef KESTRUN_TARGETS_TARGET_BACKEND_H_
#define KESTRUN_TARGETS_TARGET_BACKEND_H_

#include <cstdint>
#include <string>

#include "platform/win_types.h"

struct TargetJob;

// Seek methods.
constexpr DWORD kSeekFromBeginning = 0;
constexpr DWORD kSeekFromCurrent = 1;
constexpr DWORD kSeekFromEnd = 2;

// Free space that means "no limit".
constexpr uint64_t kUnlimitedSpace = ~uint64_t{0};

class TargetBackend {
 public:
  virtual ~TargetBackend() = default;

  virtual int32_t CreateForWrite(const TargetJob& job, const std::u16string& file_name) = 0;
  virtual int32_t OpenForRead(const TargetJob& job, const std::u16string& file_name) = 0;
  virtual int32_t Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) = 0;
  virtual int32_t Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) = 0;
  virtual int32_t Write(const TargetJob& job, const uint8_t* data, DWORD count, DWORD* written) = 0;
  virtual int32_t Close(const TargetJob& job, const std::u16string* new_name) = 0;
  virtual void Release() = 0;
  virtual uint64_t FreeSpace(const TargetJob& job) = 0;
};

// Logs the failed rename of a closed piece ("Rename file error.", `error`)
// and, for a Win32 error (`system_error`), sets the job's system-error flag.
// The piece keeps its working name, which the next piece would take over and
// overwrite: the caller must stop.
void ReportRenameFailure(const TargetJob& job, int32_t error, bool system_error);

#endif  // KESTRUN_TARGETS_TARGET_BACKEND_H_

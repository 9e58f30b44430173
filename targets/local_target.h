// LocalTarget: the backend of kinds 1 (local file) and 2 (external-disk
// file), which are the same: the ordinary file functions, for network shares
// and removable drives too. It also reads the files of a finished disc
// (kind 3), which the system mounts as a drive.
//
// Codes and rows (see targets/target_backend.h for the contract):
// - CreateForWrite and OpenForRead try the open once more under the job's
//   other identity, switching back afterwards. When both fail: the system-
//   error flag, and CreateForWrite 8201 after "Create file error." (backup
//   side), OpenForRead the Win32 error after "Create file error." and a row
//   with the path (restore side).
// - Seek: 8202 after "Seek file error."; Read: the Win32 error after "Read
//   file error." (restore side); both set the system-error flag.
// - Write: the Win32 error after "Write file error." with the system-error
//   flag, but 4098 for ERROR_NOT_READY and ERROR_FILE_NOT_FOUND (a removed
//   device), which clears the system-error flag again.
// - A file created for writing is written through a 1 MiB buffer
//   (platform/buffered_file_writer.h): a write the file refuses fails at
//   its call; writes of 64 KiB or more go straight on; bytes held go to the
//   file when the buffer is full, before a seek, a read or the close, and
//   when the owner asks (WriteOutHeld). A failed write-out fails the call that made
//   it with the row and code of a failed Write.
// - CreateForWrite leaves the new file readable by its owner only: every
//   piece carries the set's password field.
// - Close of a file opened for writing first flushes it to the device
//   (FlushFileBuffers); a failed flush is the Win32 error after "Write file
//   error.". It then renames with MoveFileExW, replacing an existing file.
// - FreeSpace measures the volume: its capacity goes to the targets'
//   m_dwlTotalDiskFreeSize and, when the job has a free-space alert level
//   (tenths), the warning level m_dwlSizeWarning is set from it. A volume
//   whose free space cannot be read counts as unlimited. Bytes still held
//   for the open piece count as taken.
#ifndef KESTRUN_TARGETS_LOCAL_TARGET_H_
#define KESTRUN_TARGETS_LOCAL_TARGET_H_

#include "platform/buffered_file_writer.h"
#include "targets/target_backend.h"

class LocalTarget : public TargetBackend {
 public:
  LocalTarget() = default;
  ~LocalTarget() override;
  LocalTarget(const LocalTarget&) = delete;
  LocalTarget& operator=(const LocalTarget&) = delete;

  int32_t CreateForWrite(const TargetJob& job, const std::u16string& file_name) override;
  int32_t OpenForRead(const TargetJob& job, const std::u16string& file_name) override;
  int32_t Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) override;
  int32_t Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) override;
  int32_t Write(const TargetJob& job, const uint8_t* data, DWORD count, DWORD* written) override;
  int32_t Close(const TargetJob& job, const std::u16string* new_name) override;
  void Release() override;
  uint64_t FreeSpace(const TargetJob& job) override;

  bool HasHandle() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Hands the bytes held to the file. 0, or as a failed Write.
  int32_t WriteOutHeld(const TargetJob& job);
  // Bytes written to the open piece and not yet handed to the file.
  uint64_t HeldBytes() const { return buffer_.Pending(); }

 private:
  // The row, flags and code of a failed write (see above).
  int32_t WriteFailure(const TargetJob& job, DWORD error);
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool writing_ = false;
  BufferedFileWriter buffer_;
};

#endif  // KESTRUN_TARGETS_LOCAL_TARGET_H_

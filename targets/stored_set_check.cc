/*
 * Confirms that written files are on the destination with the expected size. Both checks end in
 * CheckSize, which asks the file system by path rather than through a handle kept from writing.
 * One covers the job's closed pieces and logs the first mismatch; the other flushes a single file
 * first and leaves logging to its caller.
 */
#include "targets/stored_set_check.h"

#include "include/kestrun.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/win_error.h"
#include "targets/target_job.h"

namespace {

// 0 when the file at `path` has `size` bytes; else the Win32 error.
int32_t CheckSize(const std::u16string& path, uint64_t size) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return static_cast<int32_t>(GetLastError());
  }
  // Joins the two halves: high 1 and low 0 give 4294967296.
  const uint64_t found = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || found != size)
    return static_cast<int32_t>(ERROR_WRITE_FAULT);
  return 0;
}

}  // namespace

int32_t CheckWrittenPieces(const TargetJob& job) {
  for (const WrittenPiece& piece : job.m_Target.m_WrittenPieces) {
    const int32_t error = CheckSize(piece.path, piece.size);
    if (error == 0) continue;
    job.channel.SetSystemError(true);
    job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError,
                         u"A piece is not on the destination as it was written.");
    job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, piece.path);
    return error;
  }
  return 0;
}

int32_t FlushAndCheckFile(const std::u16string& path, uint64_t size) {
  // FlushFileBuffers needs write access; share mode 0 makes the open fail while another handle is
  // open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int32_t>(GetLastError());
  const bool flushed = FlushFileBuffers(file) != FALSE;
  // Read before CloseHandle, which may change the last error.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!flushed) return static_cast<int32_t>(error);
  return CheckSize(path, size);
}

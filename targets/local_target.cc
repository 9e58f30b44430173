/*
 * Keeps one file handle per object and carries a container file from open to final rename with the
 * Win32 file functions. Files created for writing go through buffer_, which is attached to the
 * handle, while files opened for reading use the handle directly; writing_ tells the two apart.
 * Seek, Read and Close first push out held bytes, so the file's contents and position match what
 * the caller has written. Failures are logged on the job's channel and returned as codes. Each
 * open starts by releasing the previous file.
 */
#include "targets/local_target.h"

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/win_error.h"
#include "system/desktop_identity.h"
#include "system/volume_queries.h"
#include "targets/target_job.h"

namespace {

// CreateFileW, retried once under the other identity when it fails. The
// identity is always switched back; the retry's error stays the last error.
HANDLE CreateFileWithIdentityRetry(const TargetJob& job, const std::u16string& path, DWORD access,
                                   DWORD share, DWORD disposition, DWORD flags) {
  // The first try's error is dropped when the retry runs, so callers see only the second one.
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return handle;
  job.m_Identity.Switch(job.channel);
  handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  // Saved before switching back, because the switch may make calls that change the thread's last
  // error.
  DWORD error = GetLastError();
  job.m_Identity.Switch(job.channel);
  SetLastError(error);
  return handle;
}

}  // namespace

LocalTarget::~LocalTarget() { Release(); }

int32_t LocalTarget::CreateForWrite(const TargetJob& job, const std::u16string&) {
  Release();
  // Share mode 0 keeps others from opening the file while it is written, and an existing file of
  // that name is emptied.
  handle_ = CreateFileWithIdentityRetry(job, job.m_Target.m_strContainerPath,
                                        GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  if (handle_ == INVALID_HANDLE_VALUE) {
    job.channel.SetSystemError(true);
    job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), kJobKindBackup, kLogLevelError,
                         u"Create file error.");
    return kResultCannotOpen;
  }
  // Set only once the open has succeeded; from here on Write goes to the buffer, which needs the
  // handle attached first.
  writing_ = true;
  buffer_.Attach(handle_);
  RestrictToOwner(job.m_Target.m_strContainerPath.c_str());
  return 0;
}

int32_t LocalTarget::OpenForRead(const TargetJob& job, const std::u16string&) {
  const std::u16string& path = job.m_Target.m_strContainerPath;
  Release();
  handle_ = CreateFileWithIdentityRetry(job, path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_READONLY);
  if (handle_ == INVALID_HANDLE_VALUE) {
    // Read once, before the channel calls can change it, so both rows and the result carry the
    // same code.
    int32_t error = static_cast<int32_t>(GetLastError());
    job.channel.SetSystemError(true);
    job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError, u"Create file error.");
    job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError, path);
    return error;
  }
  return 0;
}

int32_t LocalTarget::Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) {
  // Held bytes belong at the old position; moving the handle first would put them at the new one.
  if (int32_t result = WriteOutHeld(job); result != 0) return result;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  if (!SetFilePointerEx(handle_, distance, nullptr, method)) {
    job.channel.SetSystemError(true);
    job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()),
                         reading ? kJobKindRestore : kJobKindBackup, kLogLevelError,
                         u"Seek file error.");
    return kResultSeekOrPieceList;
  }
  return 0;
}

// Reaching the end of the file is not an error: the result is 0 with fewer bytes than asked, or
// none, so the caller must look at read.
int32_t LocalTarget::Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) {
  if (int32_t result = WriteOutHeld(job); result != 0) return result;
  if (!ReadFile(handle_, buffer, count, read, nullptr)) {
    int32_t error = static_cast<int32_t>(GetLastError());
    job.channel.SetSystemError(true);
    job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError, u"Read file error.");
    return error;
  }
  return 0;
}

// The row is logged with the original error and the flag set, even for a lost device. Only
// afterwards is the flag cleared and the code replaced: ERROR_NOT_READY, 21, is logged as 21 but
// returned as kResultDeviceGone.
int32_t LocalTarget::WriteFailure(const TargetJob& job, DWORD error) {
  job.channel.SetSystemError(true);
  job.channel.WriteLog(1, static_cast<int32_t>(error), kJobKindBackup, kLogLevelError,
                       u"Write file error.");
  if (error == ERROR_NOT_READY || error == ERROR_FILE_NOT_FOUND) {
    // The device went away (a removed drive): a result of our own.
    job.channel.SetSystemError(false);
    return kResultDeviceGone;
  }
  return static_cast<int32_t>(error);
}

int32_t LocalTarget::Write(const TargetJob& job, const uint8_t* data, DWORD count,
                           DWORD* written) {
  const BOOL ok = writing_ ? buffer_.Write(data, count, written)
                           : WriteFile(handle_, data, count, written, nullptr);
  // The last error is taken directly after the failed write, before any channel call can replace
  // it.
  return ok ? 0 : WriteFailure(job, GetLastError());
}

int32_t LocalTarget::WriteOutHeld(const TargetJob& job) {
  // A file opened for reading has nothing to write out, so the buffer is not touched.
  if (!writing_ || buffer_.Flush()) return 0;
  return WriteFailure(job, GetLastError());
}

// The order matters: held bytes go to the file, the file to the device, then the handle is closed
// and only then is the file renamed, since it was opened without delete sharing. If either
// write-out step fails, the file is closed but keeps its working name, so an incomplete piece
// never takes the final name.
int32_t LocalTarget::Close(const TargetJob& job, const std::u16string* new_name) {
  if (writing_ && handle_ != INVALID_HANDLE_VALUE) {
    if (int32_t result = WriteOutHeld(job); result != 0) {
      Release();
      return result;
    }
    if (!FlushFileBuffers(handle_)) {
      // Kept before Release, because closing the handle may change the last error.
      const auto error = static_cast<int32_t>(GetLastError());
      Release();
      job.channel.SetSystemError(true);
      job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, u"Write file error.");
      return error;
    }
  }
  Release();
  if (new_name == nullptr) return 0;
  // Without the copy-allowed flag this works only within one volume; a final name on another
  // volume fails and is reported below.
  if (MoveFileExW(job.m_Target.m_strContainerPath.c_str(), new_name->c_str(),
                  MOVEFILE_REPLACE_EXISTING)) {
    return 0;
  }
  const auto error = static_cast<int32_t>(GetLastError());
  ReportRenameFailure(job, error, true);
  return error;
}

// May be called repeatedly, as the handle is reset after closing. The buffer is detached first so
// that it never refers to a closed handle.
void LocalTarget::Release() {
  writing_ = false;
  buffer_.Detach();
  if (handle_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

uint64_t LocalTarget::FreeSpace(const TargetJob& job) {
  const std::u16string& path = job.m_Target.m_strContainerPath;
  // Bytes still held for the open piece take room the volume does not show
  // as taken yet.
  const uint64_t held = buffer_.Pending();
  uint64_t free_bytes = GetTargetFreeBytes(path);
  // Stops at 0 instead of wrapping around: 10 MiB free with 1 MiB held gives 9 MiB, while less
  // free than held gives 0.
  free_bytes = free_bytes > held ? free_bytes - held : 0;
  uint64_t capacity = GetVolumeCapacity(path);
  // This field receives the volume's whole capacity, not its free space.
  job.m_Target.m_dwlTotalDiskFreeSize = capacity;
  const uint64_t alert_level = job.m_Definition.m_dwlFreeSpaceAlert;
  // With an alert level of 2 and a capacity of 1000 bytes, the warning size is (10 - 2) * 1000 /
  // 10 = 800. Level 0 leaves the earlier warning size untouched.
  if (alert_level != 0) job.m_Target.m_dwlSizeWarning = (10 - alert_level) * capacity / 10;
  return free_bytes;
}

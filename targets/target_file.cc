#include "targets/target_file.h"

#include "targets/target_job.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/win_error.h"
#include "system/desktop_identity.h"
#include "system/volume_queries.h"
#include "targets/component_calls.h"

namespace {

// The volume root of an job path: up to and including its first backslash.
std::u16string VolumeRoot(const std::u16string& path) {
  size_t slash = path.find(u'\\');
  return slash == std::u16string::npos ? path : path.substr(0, slash + 1);
}

// CreateFileW, retried once under the other identity when it fails. The
// identity is always switched back; the retry's error stays the last error.
HANDLE CreateFileWithIdentityRetry(const TargetJob& job, const std::u16string& path, DWORD access,
                                   DWORD share, DWORD disposition, DWORD flags) {
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return handle;
  job.m_Identity.Switch(job.channel);
  handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  DWORD error = GetLastError();
  job.m_Identity.Switch(job.channel);
  SetLastError(error);
  return handle;
}

void LogDiscTotal(const TargetJob& job, uint64_t total) {
  job.channel.WriteLog(0, 0, kJobKindBackup, kLogLevelInfo,
                       FormatText(u"Total write size: %I64d", total));
}

}  // namespace

int32_t TargetKindForMediaType(int32_t media_type) {
  switch (media_type) {
    case 3:
      return kTargetExternalDiskFile;
    case 5:
      return kTargetDiscFile;
    case 6:
      return kTargetOnlineObject;
    case 7:
      return kTargetAgentFile;
    default:
      return kTargetLocalFile;
  }
}

DiscWriteCounters& SharedDiscWriteCounters() {
  static DiscWriteCounters counters;
  return counters;
}

TargetFile::~TargetFile() {
  CloseLocalHandle();
  DestroyS3FileObject(&m_pOnlineObject);
  if (m_hAgentFile != 0) AgentCloseHandle(m_hAgentSession, m_hAgentFile);
}

void TargetFile::CloseLocalHandle() {
  if (m_hLocal == INVALID_HANDLE_VALUE) return;
  CloseHandle(m_hLocal);
  m_hLocal = INVALID_HANDLE_VALUE;
}

int32_t TargetFile::CreateForWrite(const TargetJob& job) {
  m_dwlFileWritten = 0;
  const std::u16string& path = job.m_Target.m_strContainerPath;
  switch (m_nKind) {
    case kTargetDiscFile: {
      int32_t result = DiscCreateFile(m_strFileName.c_str());
      SharedDiscWriteCounters() = DiscWriteCounters{};
      if (result != 0) {
        job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError,
                             u"Create file to cd/dvd error.");
        return result;
      }
      m_bDiscFileOpen = true;
      return 0;
    }
    case kTargetOnlineObject: {
      DestroyS3FileObject(&m_pOnlineObject);
      int32_t result = CreateS3FileObject(&m_pOnlineObject);
      if (result == 0) result = m_pOnlineObject->Name(m_strFileName.c_str());
      if (result != 0) {
        DestroyS3FileObject(&m_pOnlineObject);
        job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError, u"Create file error.");
        return kResultCannotOpen;
      }
      return 0;
    }
    case kTargetAgentFile: {
      if (m_hAgentFile != 0) AgentCloseHandle(m_hAgentSession, m_hAgentFile);
      m_hAgentFile = AgentOpenForWrite(m_hAgentSession, path.c_str());
      if (m_hAgentFile == 0) {
        job.channel.SetSystemError(true);
        job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), kJobKindBackup,
                             kLogLevelError, u"Create file to agent error.");
        return kResultCannotOpen;
      }
      return 0;
    }
    default: {
      CloseLocalHandle();
      m_hLocal = CreateFileWithIdentityRetry(job, path, GENERIC_READ | GENERIC_WRITE, 0,
                                             CREATE_ALWAYS, 0);
      if (m_hLocal == INVALID_HANDLE_VALUE) {
        job.channel.SetSystemError(true);
        job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), kJobKindBackup,
                             kLogLevelError, u"Create file error.");
        return kResultCannotOpen;
      }
      return 0;
    }
  }
}

int32_t TargetFile::OpenForRead(const TargetJob& job) {
  const std::u16string& path = job.m_Target.m_strContainerPath;
  switch (m_nKind) {
    case kTargetOnlineObject: {
      DestroyS3FileObject(&m_pOnlineObject);
      int32_t result = CreateS3FileObject(&m_pOnlineObject);
      if (result == 0) result = m_pOnlineObject->Name(m_strFileName.c_str());
      if (result != 0) {
        DestroyS3FileObject(&m_pOnlineObject);
        job.channel.WriteLog(0, result, kJobKindRestore, kLogLevelError, u"Create file error.");
        return result;
      }
      return 0;
    }
    case kTargetAgentFile: {
      if (m_hAgentFile != 0) {
        AgentCloseHandle(m_hAgentSession, m_hAgentFile);
        m_hAgentFile = 0;
      }
      m_hAgentFile = AgentOpenForRead(m_hAgentSession, path.c_str());
      if (m_hAgentFile == 0) {
        int32_t error = static_cast<int32_t>(GetLastError());
        job.channel.SetSystemError(true);
        job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError,
                             u"Create file to agent error.");
        return error;
      }
      return 0;
    }
    default: {
      CloseLocalHandle();
      m_hLocal = CreateFileWithIdentityRetry(job, path, GENERIC_READ, FILE_SHARE_READ,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_READONLY);
      if (m_hLocal == INVALID_HANDLE_VALUE) {
        int32_t error = static_cast<int32_t>(GetLastError());
        job.channel.SetSystemError(true);
        job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError, u"Create file error.");
        job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError, path);
        return error;
      }
      return 0;
    }
  }
}

int32_t TargetFile::Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) {
  const JobKind job_kind = reading ? kJobKindRestore : kJobKindBackup;
  const auto low = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  const auto high = static_cast<LONG>(offset >> 32);
  switch (m_nKind) {
    case kTargetOnlineObject: {
      int32_t result = m_pOnlineObject != nullptr ? m_pOnlineObject->Seek(low, high, method)
                                                  : static_cast<int32_t>(ERROR_INVALID_HANDLE);
      if (result != 0) {
        job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), job_kind, kLogLevelError,
                        u"Seek file error.");
        return result;
      }
      return 0;
    }
    case kTargetAgentFile: {
      LARGE_INTEGER new_position{};
      if (!AgentSetFilePointerEx(m_hAgentFile, low, high, &new_position, method)) {
        job.channel.SetSystemError(true);
        job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), job_kind, kLogLevelError,
                        u"Seek file from agent error.");
        return kResultSeekOrPieceList;
      }
      return 0;
    }
    case kTargetDiscFile:
      if (!reading) return 0;  // a disc file being burnt is written in order only
      [[fallthrough]];
    default: {
      LARGE_INTEGER distance{};
      distance.QuadPart = offset;
      if (!SetFilePointerEx(m_hLocal, distance, nullptr, method)) {
        job.channel.SetSystemError(true);
        job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), job_kind, kLogLevelError,
                        u"Seek file error.");
        return kResultSeekOrPieceList;
      }
      return 0;
    }
  }
}

int32_t TargetFile::Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) {
  *read = 0;
  switch (m_nKind) {
    case kTargetOnlineObject: {
      int32_t result = m_pOnlineObject != nullptr ? m_pOnlineObject->Read(buffer, count)
                                                  : static_cast<int32_t>(ERROR_INVALID_HANDLE);
      if (result != 0) {
        job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError,
                             u"Read file from S3 error.");
        return result;
      }
      *read = count;
      return 0;
    }
    case kTargetAgentFile:
      if (!AgentReadFile(m_hAgentFile, buffer, count, read)) {
        int32_t error = static_cast<int32_t>(GetLastError());
        job.channel.SetSystemError(true);
        job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError,
                             u"Read file from agent error.");
        return error;
      }
      return 0;
    default:
      if (!ReadFile(m_hLocal, buffer, count, read, nullptr)) {
        int32_t error = static_cast<int32_t>(GetLastError());
        job.channel.SetSystemError(true);
        job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError, u"Read file error.");
        return error;
      }
      return 0;
  }
}

int32_t TargetFile::Write(const TargetJob& job, const void* buffer, DWORD count, DWORD* written) {
  m_dwlFileWritten += count;
  *written = 0;
  if (count == 0) return 0;
  const auto* data = static_cast<const uint8_t*>(buffer);
  int32_t result = 0;
  switch (m_nKind) {
    case kTargetDiscFile:
      result = WriteDisc(job, data, count, written);
      break;
    case kTargetOnlineObject:
      result = WriteOnline(job, data, count, written);
      break;
    case kTargetAgentFile:
      if (!AgentWriteFile(m_hAgentFile, data, count, written)) {
        result = static_cast<int32_t>(GetLastError());
        job.channel.SetSystemError(true);
        job.channel.WriteLog(1, result, kJobKindBackup, kLogLevelError,
                             u"Write file to agent error.");
      }
      break;
    default:
      if (!WriteFile(m_hLocal, data, count, written, nullptr)) {
        const DWORD error = GetLastError();
        job.channel.SetSystemError(true);
        job.channel.WriteLog(1, static_cast<int32_t>(error), kJobKindBackup, kLogLevelError,
                        u"Write file error.");
        result = static_cast<int32_t>(error);
        if (error == ERROR_NOT_READY || error == ERROR_FILE_NOT_FOUND) {
          // The device went away (a removed drive): a result of our own.
          job.channel.SetSystemError(false);
          result = kResultDeviceGone;
        }
      }
      break;
  }
  if (result != 0) job.channel.RequestStop();
  return result;
}

int32_t TargetFile::WriteDisc(const TargetJob& job, const uint8_t* data, DWORD count,
                              DWORD* written) {
  DiscWriteCounters& counters = SharedDiscWriteCounters();
  while (count > 0) {
    const DWORD slice = count < kDiscSliceBytes ? count : kDiscSliceBytes;
    DWORD slice_written = 0;
    int32_t result = DiscWriteSlice(data, slice, &slice_written);
    if (result != 0) {
      job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError,
                           u"Write file to cd/dvd error.");
      LogDiscTotal(job, counters.total_written);
      return result;
    }
    counters.total_written += slice;
    if (counters.total_written > 2 * counters.total_reported) {
      counters.total_reported = counters.total_written;
      LogDiscTotal(job, counters.total_written);
    }
    *written += slice;
    data += slice;
    count -= slice;
  }
  return 0;
}

int32_t TargetFile::WriteOnline(const TargetJob& job, const uint8_t* data, DWORD count,
                                DWORD* written) {
  int32_t result = m_pOnlineObject != nullptr ? OnlineWriteAll(m_pOnlineObject, data, count)
                                              : static_cast<int32_t>(ERROR_INVALID_HANDLE);
  if (result != 0) {
    job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError, u"Write file to S3 error.");
    return result;
  }
  *written = count;
  return 0;
}

int32_t TargetFile::Close(const TargetJob& job, const std::u16string* new_name) {
  m_dwlFileWritten = 0;
  const std::u16string& path = job.m_Target.m_strContainerPath;
  int32_t rename_error = 0;
  switch (m_nKind) {
    case kTargetDiscFile:
      if (m_bDiscFileOpen) {
        // Inside the disc the name is relative to its root ("X:\" cut off).
        const char16_t* final_name = nullptr;
        if (new_name != nullptr)
          final_name = new_name->c_str() + (new_name->size() < 3 ? new_name->size() : 3);
        DiscCloseFile(final_name);
        m_bDiscFileOpen = false;
      }
      LogDiscTotal(job, SharedDiscWriteCounters().total_written);
      CloseLocalHandle();
      break;
    case kTargetOnlineObject:
      if (m_pOnlineObject != nullptr) {
        OnlineFinishUpload(m_pOnlineObject);
        if (new_name != nullptr) rename_error = m_pOnlineObject->Name(new_name->c_str());
        DestroyS3FileObject(&m_pOnlineObject);
      }
      break;
    case kTargetAgentFile:
      if (m_hAgentFile != 0) {
        AgentCloseHandle(m_hAgentSession, m_hAgentFile);
        m_hAgentFile = 0;
        if (new_name != nullptr &&
            !AgentMoveFile(m_hAgentSession, path.c_str(), new_name->c_str())) {
          rename_error = static_cast<int32_t>(GetLastError());
        }
      }
      break;
    default:
      CloseLocalHandle();
      if (new_name != nullptr &&
          !MoveFileExW(path.c_str(), new_name->c_str(), MOVEFILE_REPLACE_EXISTING)) {
        rename_error = static_cast<int32_t>(GetLastError());
      }
      break;
  }
  if (rename_error != 0) {
    // The piece still has its working name, which the next piece would take
    // over and overwrite: the caller must stop.
    const int32_t is_sys = m_nKind == kTargetOnlineObject ? 0 : 1;
    if (is_sys) job.channel.SetSystemError(true);
    job.channel.WriteLog(is_sys, rename_error, kJobKindBackup, kLogLevelError,
                         u"Rename file error.");
  }
  return rename_error;
}

void TargetFile::Release(const TargetJob&) {
  switch (m_nKind) {
    case kTargetOnlineObject:
      DestroyS3FileObject(&m_pOnlineObject);
      break;
    case kTargetAgentFile:
      if (m_hAgentFile != 0) AgentCloseHandle(m_hAgentSession, m_hAgentFile);
      m_hAgentFile = 0;
      break;
    default:
      CloseLocalHandle();
      break;
  }
}

uint64_t TargetFile::FreeSpace(const TargetJob& job) {
  switch (m_nKind) {
    case kTargetDiscFile:
      return DiscFreeBytes(job.m_Target.m_Recorder);
    case kTargetOnlineObject:
      return kUnlimitedSpace;  // an online-storage backup never spans
    case kTargetAgentFile:
      return AgentFreeBytes(m_hAgentSession, VolumeRoot(job.m_Target.m_strContainerPath).c_str());
    default:
      return LocalFreeSpace(job);
  }
}

uint64_t TargetFile::LocalFreeSpace(const TargetJob& job) {
  const std::u16string& path = job.m_Target.m_strContainerPath;
  uint64_t free_bytes = GetTargetFreeBytes(path);
  uint64_t capacity = GetVolumeCapacity(path);
  job.m_Target.m_dwlTotalDiskFreeSize = capacity;
  const uint64_t alert_level = job.m_Definition.m_dwlFreeSpaceAlert;
  if (alert_level != 0) job.m_Target.m_dwlSizeWarning = (10 - alert_level) * capacity / 10;
  return free_bytes;
}

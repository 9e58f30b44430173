#include "targets/online_target.h"

#include "components/cloudkeep/cloudkeep.h"
#include "platform/win_error.h"
#include "targets/component_calls.h"
#include "targets/target_job.h"

namespace {

constexpr int32_t kNoObject = static_cast<int32_t>(ERROR_INVALID_HANDLE);

}  // namespace

int32_t DeleteOnlineObject(const std::u16string& path) { return DeleteS3File(path.c_str()); }

OnlineTarget::~OnlineTarget() { Release(); }

int32_t OnlineTarget::MakeObject(const std::u16string& file_name) {
  DestroyS3FileObject(&object_);
  write_failed_ = false;
  int32_t result = CreateS3FileObject(&object_);
  if (result == 0) result = object_->Name(file_name.c_str());
  if (result != 0) DestroyS3FileObject(&object_);
  return result;
}

int32_t OnlineTarget::CreateForWrite(const TargetJob& job, const std::u16string& file_name) {
  int32_t result = MakeObject(file_name);
  if (result != 0) {
    job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError, u"Create file error.");
    return kResultCannotOpen;
  }
  return 0;
}

int32_t OnlineTarget::OpenForRead(const TargetJob& job, const std::u16string& file_name) {
  int32_t result = MakeObject(file_name);
  // Naming starts a new object when none is stored; a piece that is not
  // there must fail here, as a missing local piece does, so that the
  // restore asks where it is.
  uint64_t size = 0;
  if (result == 0 && (result = object_->Size(&size)) != 0) DestroyS3FileObject(&object_);
  if (result != 0) {
    job.channel.WriteLog(0, result, kJobKindRestore, kLogLevelError, u"Create file error.");
    return result;
  }
  return 0;
}

int32_t OnlineTarget::Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) {
  const auto low = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  const auto high = static_cast<LONG>(offset >> 32);
  int32_t result = object_ != nullptr ? object_->Seek(low, high, method) : kNoObject;
  if (result != 0) {
    job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()),
                         reading ? kJobKindRestore : kJobKindBackup, kLogLevelError,
                         u"Seek file error.");
    return result;
  }
  return 0;
}

int32_t OnlineTarget::Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) {
  int32_t result = object_ != nullptr ? object_->Read(buffer, count, read) : kNoObject;
  if (result != 0) {
    *read = 0;
    job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError, u"Read file from S3 error.");
    return result;
  }
  return 0;
}

int32_t OnlineTarget::Write(const TargetJob& job, const uint8_t* data, DWORD count,
                            DWORD* written) {
  int32_t result = object_ != nullptr ? OnlineWriteAll(object_, data, count) : kNoObject;
  if (result != 0) {
    write_failed_ = true;
    job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError, u"Write file to S3 error.");
    return result;
  }
  *written = count;
  return 0;
}

int32_t OnlineTarget::Close(const TargetJob& job, const std::u16string* new_name) {
  if (object_ == nullptr) return 0;
  // After a failed write the object stores nothing; that was reported.
  if (write_failed_) {
    DestroyS3FileObject(&object_);
    return 0;
  }
  // An upload that cannot be finished stored nothing: the backup must not
  // end as if it had.
  if (int32_t finish_error = OnlineFinishUpload(object_); finish_error != 0) {
    DestroyS3FileObject(&object_);
    job.channel.RequestStop();
    job.channel.WriteLog(0, finish_error, kJobKindBackup, kLogLevelError, u"Write file to S3 error.");
    return finish_error;
  }
  // Objects are named by the file name alone; the piece's final name is a path.
  int32_t rename_error = 0;
  if (new_name != nullptr) {
    const size_t folder_end = new_name->find_last_of(u'\\');
    rename_error = object_->Name(
        folder_end == std::u16string::npos ? new_name->c_str() : new_name->c_str() + folder_end + 1);
  }
  DestroyS3FileObject(&object_);
  if (rename_error != 0) ReportRenameFailure(job, rename_error, false);
  return rename_error;
}

void OnlineTarget::Release() { DestroyS3FileObject(&object_); }

uint64_t OnlineTarget::FreeSpace(const TargetJob&) { return kUnlimitedSpace; }

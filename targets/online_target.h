// OnlineTarget: the backend of kind 4, an object in online storage through
// the online-storage client (components/cloudkeep). The object is named by
// the file name alone; the client knows the account and bucket.
//
// Codes and rows (see targets/target_backend.h for the contract), none with
// the system-error flag: without an object every operation on it fails with
// ERROR_INVALID_HANDLE.
// - CreateForWrite: 8201 after "Create file error." with the client's code;
//   OpenForRead: the client's code after the same row (restore side); a
//   name with no stored object fails the open with ERROR_FILE_NOT_FOUND.
// - Seek: the object's code after "Seek file error." with the thread's last
//   error; Read: the object's code after "Read file from S3 error." (backup
//   side); a read gives fewer than `count` bytes only at the object's end.
// - Write: the object's code after "Write file to S3 error.".
// - Close finishes the upload and, for a new name, renames the object (the
//   object's code, after ReportRenameFailure without the system-error flag).
//   An upload that cannot be finished stored nothing: Close then logs
//   "Write file to S3 error." with the object's code, sets the stop flag
//   and returns the code. After a failed Write (already reported) Close
//   only releases the object.
// - FreeSpace is unlimited: an online-storage backup never spans.
#ifndef KESTRUN_TARGETS_ONLINE_TARGET_H_
#define KESTRUN_TARGETS_ONLINE_TARGET_H_

#include "targets/target_backend.h"

class S3FileObject;

// Deletes the stored object named by the file name of `path`; 0 or the
// client's code.
int32_t DeleteOnlineObject(const std::u16string& path);

class OnlineTarget : public TargetBackend {
 public:
  OnlineTarget() = default;
  ~OnlineTarget() override;
  OnlineTarget(const OnlineTarget&) = delete;
  OnlineTarget& operator=(const OnlineTarget&) = delete;

  int32_t CreateForWrite(const TargetJob& job, const std::u16string& file_name) override;
  int32_t OpenForRead(const TargetJob& job, const std::u16string& file_name) override;
  int32_t Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) override;
  int32_t Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) override;
  int32_t Write(const TargetJob& job, const uint8_t* data, DWORD count, DWORD* written) override;
  int32_t Close(const TargetJob& job, const std::u16string* new_name) override;
  void Release() override;
  uint64_t FreeSpace(const TargetJob& job) override;

  // The open object, or null. The catalog copy uploads through this field
  // too, so that a job that stops during the copy still releases it.
  S3FileObject*& object() { return object_; }

 private:
  // Replaces the object by a new one named `file_name`; 0 or the client's
  // code, with no object left.
  int32_t MakeObject(const std::u16string& file_name);

  S3FileObject* object_ = nullptr;
  bool write_failed_ = false;  // the object's upload failed and was reported
};

#endif  // KESTRUN_TARGETS_ONLINE_TARGET_H_

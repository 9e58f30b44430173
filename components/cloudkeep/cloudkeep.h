// CloudKeep, the online-storage client: one file object per stored object.
// The account, bucket and credentials are configured inside the client
// (cloud_settings.h: the settings file's section [CLOUD], the environment,
// the sealed secret); the backup engine passes none. With no endpoint
// configured the bucket is a local folder with the same object semantics.
// targets/component_calls.h fixes how the engine drives these calls; the
// object semantics are in doc/online-storage.md.
//
// Every call returns 0 or a Win32 code.
#ifndef KESTRUN_COMPONENTS_CLOUDKEEP_CLOUDKEEP_H_
#define KESTRUN_COMPONENTS_CLOUDKEEP_CLOUDKEEP_H_

#include <cstdint>

#include "platform/win_types.h"

// One stored object, named by a file name without folder (the configured
// prefix goes before it). Nothing an object writes is visible under its name
// until the write with the final flag has stored it whole; an object
// destroyed before that, or whose upload failed, leaves the stored object of
// that name as it was.
class S3FileObject {
 public:
  virtual ~S3FileObject() = default;

  // Names the object: opens the stored object `name` for reading, or, when
  // there is none, starts a new one. After an upload has finished (or on an
  // object opened for reading), renames the stored object to `name`,
  // replacing an object of that name. ERROR_INVALID_NAME for a name with a
  // "/" or none; the bucket's code when it cannot be reached (wrong
  // credentials give ERROR_LOGON_FAILURE before anything is stored).
  virtual int32_t Name(const char16_t* name) = 0;

  // Offers `length` bytes; the object takes some or all of them and tells how
  // many in `taken`. (null, 0, true) after the last bytes finishes the upload
  // and stores the object. After a failure every later write, the final one
  // too, gives the same code and nothing is stored.
  virtual int32_t Write(const void* data, DWORD length, bool final_part, DWORD* taken) = 0;

  // Reads up to `count` bytes at the current position into `buffer`; `read`
  // receives how many (fewer only at the object's end, 0 past it).
  // ERROR_FILE_NOT_FOUND when no object of the name is stored.
  virtual int32_t Read(void* buffer, DWORD count, DWORD* read) = 0;

  // The stored object's size; ERROR_FILE_NOT_FOUND when none is stored under
  // the name (or it is being written).
  virtual int32_t Size(uint64_t* size) = 0;

  // Moves the position; method 0 from the beginning, 1 from the current
  // position, 2 from the end. While an upload is open only its end is a
  // position (ERROR_SEEK otherwise). The code is also the thread's last
  // error.
  virtual int32_t Seek(DWORD offset_low, LONG offset_high, DWORD method) = 0;
};

// 0 and a new object in *object, or an error code and *object left null
// (ERROR_INVALID_PARAMETER for settings that name no usable bucket).
int32_t CreateS3FileObject(S3FileObject** object);
// Releases the object (if any) and clears the pointer.
void DestroyS3FileObject(S3FileObject** object);
// Deletes the stored object `name`; a folder part before the last "\" or "/"
// is dropped, since objects are named by file names alone. Deleting a name
// with no object succeeds.
int32_t DeleteS3File(const char16_t* name);

#endif  // KESTRUN_COMPONENTS_CLOUDKEEP_CLOUDKEEP_H_

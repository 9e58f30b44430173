// CloudKeep, the online-storage client: one file object per stored object.
// The account, bucket and credentials are configured inside the client; the
// backup engine passes none. The declarations are exactly the calls the
// engine makes; targets/component_calls.h fixes how it drives them.
//
// This build has no online-storage client behind the calls yet: no object can
// be created and every call answers ERROR_CALL_NOT_IMPLEMENTED (120).
#ifndef KESTRUN_COMPONENTS_CLOUDKEEP_CLOUDKEEP_H_
#define KESTRUN_COMPONENTS_CLOUDKEEP_CLOUDKEEP_H_

#include <cstdint>

#include "platform/win_types.h"

// One stored object. Every operation returns 0 or an error code.
class S3FileObject {
 public:
  virtual ~S3FileObject() = default;

  // Opens or creates the object `name` (a file name without folder); called
  // again after an upload has finished, renames the object.
  virtual int32_t Name(const char16_t* name) = 0;

  // Offers `length` bytes; the object takes some or all of them and tells how
  // many in `taken`. (null, 0, true) after the last bytes finishes the upload.
  virtual int32_t Write(const void* data, DWORD length, bool final_part, DWORD* taken) = 0;

  // Reads exactly `count` bytes at the current position.
  virtual int32_t Read(void* buffer, DWORD count) = 0;

  // Moves the position; method 0 from the beginning, 1 from the current
  // position, 2 from the end.
  virtual int32_t Seek(DWORD offset_low, LONG offset_high, DWORD method) = 0;
};

// 0 and a new object in *object, or an error code and *object left null.
int32_t CreateS3FileObject(S3FileObject** object);
// Releases the object (if any) and clears the pointer.
void DestroyS3FileObject(S3FileObject** object);
// Deletes the stored object `name`. 0 or an error code.
int32_t DeleteS3File(const char16_t* name);

#endif  // KESTRUN_COMPONENTS_CLOUDKEEP_CLOUDKEEP_H_

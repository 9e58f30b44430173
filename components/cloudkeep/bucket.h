// Bucket: the object store behind the online-storage file objects, either an
// S3 server (s3_bucket.h) or a local folder with the same object semantics
// (folder_bucket.h). Keys are the configured prefix and the object name.
//
// Every call returns 0 or a Win32 code:
// - Head: the stored object's size; ERROR_FILE_NOT_FOUND when there is none.
// - ReadRange: up to `length` bytes from `offset` into `out`, `*got` of them
//   (fewer only at the object's end).
// - StartUpload: an upload of a new object under `key`. Nothing is visible
//   under the key until Finish succeeds, which replaces an object of that
//   key at once; an upload destroyed unfinished leaves nothing behind.
// - Rename: the stored object `from` becomes `to`, replacing `to`.
// - Remove: deletes `key`; a key with no object is not an error.
// - List: every stored object under the prefix (the key without it, size).
#ifndef KESTRUN_COMPONENTS_CLOUDKEEP_BUCKET_H_
#define KESTRUN_COMPONENTS_CLOUDKEEP_BUCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Upload {
 public:
  virtual ~Upload() = default;
  virtual int32_t Append(const uint8_t* data, size_t length) = 0;
  virtual int32_t Finish() = 0;
};

struct StoredObject {
  std::string name;
  uint64_t size = 0;
};

class Bucket {
 public:
  virtual ~Bucket() = default;
  virtual int32_t Head(const std::string& key, uint64_t* size) = 0;
  virtual int32_t ReadRange(const std::string& key, uint64_t offset, size_t length, uint8_t* out,
                            size_t* got) = 0;
  virtual int32_t StartUpload(const std::string& key, std::unique_ptr<Upload>* upload) = 0;
  virtual int32_t Rename(const std::string& from, const std::string& to) = 0;
  virtual int32_t Remove(const std::string& key) = 0;
  virtual int32_t List(std::vector<StoredObject>* objects) = 0;
};

struct CloudSettings;

// The bucket the settings name. 0 or the code of settings that cannot work.
int32_t OpenBucket(const CloudSettings& settings, std::unique_ptr<Bucket>* bucket);

#endif  // KESTRUN_COMPONENTS_CLOUDKEEP_BUCKET_H_

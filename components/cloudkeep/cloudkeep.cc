/*
 * Carries a named object's writes, reads, seeks and renames over to a bucket, which is a local
 * folder or an S3 server as the settings say. The settings are read when an object is created, so
 * an existing object keeps its bucket and prefix when the file changes later. An object must be
 * named before it is written; the first write opens an upload, which blocks reading, sizing and
 * renaming until the final write stores it. A failure in the upload drops it and is repeated to
 * later writes.
 */
#include "components/cloudkeep/cloudkeep.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/text.h"
#include "components/cloudkeep/bucket.h"
#include "components/cloudkeep/cloud_settings.h"
#include "components/cloudkeep/folder_bucket.h"
#include "components/cloudkeep/s3_bucket.h"
#include "platform/win_error.h"

namespace {

// Reads are served from a buffer filled by ranged reads of this size.
constexpr size_t kReadAheadBytes = 8u << 20;

constexpr int32_t Code(DWORD error) { return static_cast<int32_t>(error); }

class CloudObject : public S3FileObject {
 public:
  CloudObject(std::unique_ptr<Bucket> bucket, std::string prefix)
      : bucket_(std::move(bucket)), prefix_(std::move(prefix)) {}

  // An object already stored is renamed in the bucket, and its size, position and read-ahead stay
  // because the bytes are the same. Otherwise the name is looked up and all state starts over. A
  // failed rename or lookup leaves the current name and state as they were.
  int32_t Name(const char16_t* name) override {
    const std::string wanted = name != nullptr ? Utf16ToUtf8(name) : std::string();
    if (!IsValidObjectName(wanted)) return Code(ERROR_INVALID_NAME);
    if (upload_) return Code(ERROR_BUSY);
    if (named_ && stored_) {
      if (wanted == name_) return 0;
      if (int32_t result = bucket_->Rename(prefix_ + name_, prefix_ + wanted); result != 0)
        return result;
      name_ = wanted;
      return 0;
    }
    uint64_t size = 0;
    int32_t result = bucket_->Head(prefix_ + wanted, &size);
    // Not found is the normal start of a new object. Any other code stops here, before the state
    // changes.
    if (result != 0 && result != Code(ERROR_FILE_NOT_FOUND)) return result;
    name_ = wanted;
    named_ = true;
    stored_ = result == 0;
    size_ = stored_ ? size : 0;
    position_ = 0;
    ahead_.clear();
    failed_ = 0;
    return 0;
  }

  int32_t Write(const void* data, DWORD length, bool final_part, DWORD* taken) override {
    if (taken != nullptr) *taken = 0;
    if (!named_) return Code(ERROR_INVALID_HANDLE);
    // Checked before an upload can open, so a write after a failure cannot begin a fresh upload
    // that holds only the tail of the data.
    if (failed_ != 0) {
      upload_.reset();
      return failed_;
    }
    // A final write with no bytes before it still opens an upload, so an empty object can be
    // stored. A zero-length write that is not final opens nothing.
    if ((length > 0 || final_part) && !upload_) {
      if (int32_t result = bucket_->StartUpload(prefix_ + name_, &upload_); result != 0)
        return Fail(result);
      written_ = 0;
    }
    if (length > 0) {
      if (int32_t result = upload_->Append(static_cast<const uint8_t*>(data), length); result != 0)
        return Fail(result);
      written_ += length;
      position_ = written_;
      if (taken != nullptr) *taken = length;
    }
    if (final_part) {
      if (int32_t result = upload_->Finish(); result != 0) return Fail(result);
      upload_.reset();
      stored_ = true;
      size_ = written_;
      // The buffer may still hold bytes of the object just replaced.
      ahead_.clear();
    }
    return 0;
  }

  int32_t Read(void* buffer, DWORD count, DWORD* read) override {
    *read = 0;
    if (upload_) return Code(ERROR_ACCESS_DENIED);
    if (!stored_) return Code(ERROR_FILE_NOT_FOUND);
    auto* out = static_cast<uint8_t*>(buffer);
    DWORD done = 0;
    // Each pass either copies from the buffer or fetches more. With bytes 0 to 8388607 buffered, a
    // read of 20 at 8388598 copies 10, refills from 8388608 and copies the other 10.
    while (done < count && position_ < size_) {
      const DWORD want = count - done;
      if (position_ >= ahead_start_ && position_ < ahead_start_ + ahead_.size()) {
        const size_t at = static_cast<size_t>(position_ - ahead_start_);
        const size_t take = std::min<size_t>(want, ahead_.size() - at);
        std::memcpy(out + done, ahead_.data() + at, take);
        done += static_cast<DWORD>(take);
        position_ += take;
        continue;
      }
      // Capped at SIZE_MAX so that the cast cannot cut off high bits where size_t is narrower than
      // 64 bits.
      const size_t left = static_cast<size_t>(std::min<uint64_t>(size_ - position_, SIZE_MAX));
      size_t got = 0;
      if (want >= kReadAheadBytes) {
        // A large read goes straight into the caller's buffer.
        int32_t result = bucket_->ReadRange(prefix_ + name_, position_, std::min<size_t>(want, left),
                                            out + done, &got);
        if (result != 0) return result;
        done += static_cast<DWORD>(got);
        position_ += got;
      } else {
        try {
          ahead_.resize(std::min(kReadAheadBytes, left));
        } catch (const std::bad_alloc&) {
          return Code(ERROR_NOT_ENOUGH_MEMORY);
        }
        ahead_start_ = position_;
        int32_t result = bucket_->ReadRange(prefix_ + name_, position_, ahead_.size(), ahead_.data(),
                                            &got);
        // Cut to the count reported, on failure too, so that the zeros added by the resize are not
        // served as object bytes.
        ahead_.resize(got);
        if (result != 0) return result;
      }
      if (got == 0) break;  // the object ended sooner than its size said
    }
    *read = done;
    return 0;
  }

  int32_t Size(uint64_t* size) override {
    if (!named_ || !stored_ || upload_) return Code(ERROR_FILE_NOT_FOUND);
    *size = size_;
    return 0;
  }

  int32_t Seek(DWORD offset_low, LONG offset_high, DWORD method) override {
    // Joined as unsigned halves, since only the high one carries the sign: low 0xFFFFFFFB with
    // high -1 gives -5.
    const int64_t offset = static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(offset_high)) << 32) | offset_low);
    const uint64_t end = upload_ ? written_ : size_;
    int64_t from = 0;
    switch (method) {
      case 0:
        break;
      case 1:
        from = static_cast<int64_t>(position_);
        break;
      case 2:
        from = static_cast<int64_t>(end);
        break;
      default:
        return SeekFailure(ERROR_INVALID_PARAMETER);
    }
    const int64_t target = from + offset;
    if (target < 0) return SeekFailure(ERROR_INVALID_PARAMETER);
    // An upload can only be appended to, so a seek is accepted only as a way of asking for the
    // current end.
    if (upload_ && static_cast<uint64_t>(target) != written_) return SeekFailure(ERROR_SEEK);
    position_ = static_cast<uint64_t>(target);
    return 0;
  }

 private:
  // stored_ and size_ are left alone: an object stored earlier under the name is still in place
  // and can be read again once the upload is gone.
  int32_t Fail(int32_t code) {
    failed_ = code;
    upload_.reset();
    return code;
  }

  static int32_t SeekFailure(DWORD error) {
    SetLastError(error);
    return Code(error);
  }

  std::unique_ptr<Bucket> bucket_;
  std::string prefix_;
  std::string name_;
  bool named_ = false;
  bool stored_ = false;  // an object of the name is stored
  uint64_t size_ = 0;    // its size
  uint64_t position_ = 0;
  std::unique_ptr<Upload> upload_;
  uint64_t written_ = 0;
  int32_t failed_ = 0;
  std::vector<uint8_t> ahead_;
  uint64_t ahead_start_ = 0;
};

// The bucket of the current settings, and the prefix of its keys.
int32_t OpenConfiguredBucket(std::unique_ptr<Bucket>* bucket, std::string* prefix) {
  CloudSettings settings;
  if (int32_t result = LoadCloudSettings(&settings); result != 0) return result;
  *prefix = settings.prefix;
  int32_t result = OpenBucket(settings, bucket);
  std::fill(settings.secret_key.begin(), settings.secret_key.end(), '\0');
  return result;
}

}  // namespace

int32_t OpenBucket(const CloudSettings& settings, std::unique_ptr<Bucket>* bucket) {
  if (settings.UsesFolder()) {
    *bucket = std::make_unique<FolderBucket>(settings.folder, settings.prefix);
    return 0;
  }
  return OpenS3Bucket(settings, bucket);
}

int32_t CreateS3FileObject(S3FileObject** object) {
  if (object == nullptr) return Code(ERROR_INVALID_PARAMETER);
  *object = nullptr;
  std::unique_ptr<Bucket> bucket;
  std::string prefix;
  if (int32_t result = OpenConfiguredBucket(&bucket, &prefix); result != 0) return result;
  try {
    *object = new CloudObject(std::move(bucket), std::move(prefix));
  } catch (const std::bad_alloc&) {
    return Code(ERROR_NOT_ENOUGH_MEMORY);
  }
  return 0;
}

void DestroyS3FileObject(S3FileObject** object) {
  if (object == nullptr) return;
  delete *object;
  *object = nullptr;
}

int32_t DeleteS3File(const char16_t* name) {
  std::string path = name != nullptr ? Utf16ToUtf8(name) : std::string();
  size_t folder_end = path.find_last_of("\\/");
  // A name that ends in a separator leaves nothing here, and the check below refuses it.
  std::string object_name = folder_end == std::string::npos ? path : path.substr(folder_end + 1);
  if (!IsValidObjectName(object_name)) return Code(ERROR_INVALID_NAME);
  std::unique_ptr<Bucket> bucket;
  std::string prefix;
  if (int32_t result = OpenConfiguredBucket(&bucket, &prefix); result != 0) return result;
  return bucket->Remove(prefix + object_name);
}

// FolderBucket: a bucket that is a local folder, the default when no S3
// endpoint is configured. An object is the file <folder>/<key>; an upload
// is written to a hidden temporary file beside it (".<name>.upload-XXXXXX")
// and renamed over the key when it finishes, so an object appears whole or
// not at all. Listing passes over hidden files.
#ifndef KESTRUN_COMPONENTS_CLOUDKEEP_FOLDER_BUCKET_H_
#define KESTRUN_COMPONENTS_CLOUDKEEP_FOLDER_BUCKET_H_

#include <string>

#include "components/cloudkeep/bucket.h"

class FolderBucket : public Bucket {
 public:
  FolderBucket(std::string folder, std::string prefix)
      : folder_(std::move(folder)), prefix_(std::move(prefix)) {}

  int32_t Head(const std::string& key, uint64_t* size) override;
  int32_t ReadRange(const std::string& key, uint64_t offset, size_t length, uint8_t* out,
                    size_t* got) override;
  int32_t StartUpload(const std::string& key, std::unique_ptr<Upload>* upload) override;
  int32_t Rename(const std::string& from, const std::string& to) override;
  int32_t Remove(const std::string& key) override;
  int32_t List(std::vector<StoredObject>* objects) override;

 private:
  std::string PathOf(const std::string& key) const { return folder_ + "/" + key; }

  std::string folder_;
  std::string prefix_;
};

#endif  // KESTRUN_COMPONENTS_CLOUDKEEP_FOLDER_BUCKET_H_

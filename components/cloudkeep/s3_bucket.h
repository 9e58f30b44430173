// S3Bucket: a bucket on an S3 server (s3_request.h: signed path-style
// requests over libcurl).
//
// An upload holds one part of kPartBytes in memory. An object that stays
// below one part is stored with one PUT; a larger one becomes a multipart
// upload, each full part sent as it fills, completed by Finish. Either way
// the server shows the object whole or not at all; an upload destroyed
// unfinished is aborted. Reads are ranged GETs; Rename is a server-side copy
// and a delete.
#ifndef KESTRUN_COMPONENTS_CLOUDKEEP_S3_BUCKET_H_
#define KESTRUN_COMPONENTS_CLOUDKEEP_S3_BUCKET_H_

#include <memory>
#include <string>

#include "components/cloudkeep/bucket.h"
#include "components/cloudkeep/cloud_settings.h"
#include "components/cloudkeep/s3_request.h"

constexpr size_t kPartBytes = 8u << 20;

// The S3 bucket of `settings`. 0 or a code.
int32_t OpenS3Bucket(const CloudSettings& settings, std::unique_ptr<Bucket>* bucket);

class S3Bucket : public Bucket {
 public:
  explicit S3Bucket(const CloudSettings& settings)
      : connection_(settings), prefix_(settings.prefix) {}

  int32_t Head(const std::string& key, uint64_t* size) override;
  int32_t ReadRange(const std::string& key, uint64_t offset, size_t length, uint8_t* out,
                    size_t* got) override;
  int32_t StartUpload(const std::string& key, std::unique_ptr<Upload>* upload) override;
  int32_t Rename(const std::string& from, const std::string& to) override;
  int32_t Remove(const std::string& key) override;
  int32_t List(std::vector<StoredObject>* objects) override;

 private:
  S3Connection connection_;
  std::string prefix_;
};

#endif  // KESTRUN_COMPONENTS_CLOUDKEEP_S3_BUCKET_H_

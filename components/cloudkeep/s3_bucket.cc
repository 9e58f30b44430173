/*
 * Maps the bucket operations onto S3 requests, all sent through the one S3Connection that the
 * bucket owns. S3Upload borrows that connection by reference, so the bucket must outlive its
 * uploads. Append gathers bytes in part_ and SendPart ships each full part, opening the multipart
 * upload on the first one; Finish then either puts the small object whole or sends the rest and
 * completes the list of parts. An empty upload_id_ means that no multipart upload has been opened,
 * and both Finish and the destructor decide by it.
 */
#include "components/cloudkeep/s3_bucket.h"

#include <new>
#include <vector>

#include "platform/win_error.h"

namespace {

constexpr int32_t Code(DWORD error) { return static_cast<int32_t>(error); }

// The order is Append any number of times, then Finish once. Only a Finish that succeeds sets
// finished_; otherwise the destructor aborts whatever multipart upload was opened.
class S3Upload : public Upload {
 public:
  S3Upload(S3Connection& connection, std::string key)
      : connection_(connection), key_(std::move(key)) {}

  ~S3Upload() override {
    // Without an upload id the server holds nothing to abort: the bytes were only in part_, or
    // went out in a single PUT.
    if (upload_id_.empty() || finished_) return;
    S3Request abort;
    abort.method = "DELETE";
    abort.key = key_;
    abort.query = {{"uploadId", upload_id_}};
    connection_.Send(abort);  // best effort: an unfinished upload is no object either way
  }

  int32_t Append(const uint8_t* data, size_t length) override {
    while (length > 0) {
      // The whole part is reserved up front, so the inserts below do not reallocate and running
      // out of memory comes back as a code rather than an exception. SendPart's clear keeps the
      // capacity, so this happens once per upload.
      if (part_.capacity() < kPartBytes) {
        try {
          part_.reserve(kPartBytes);
        } catch (const std::bad_alloc&) {
          return Code(ERROR_NOT_ENOUGH_MEMORY);
        }
      }
      // Takes only what still fits in the part. With 8 MiB parts, 20 MiB given in one call sends
      // two full parts here and leaves 4 MiB for Finish.
      const size_t take = std::min(length, kPartBytes - part_.size());
      part_.insert(part_.end(), data, data + take);
      data += take;
      length -= take;
      if (part_.size() == kPartBytes) {
        if (int32_t result = SendPart(); result != 0) return result;
      }
    }
    return 0;
  }

  int32_t Finish() override {
    // No part was ever sent, so the object is smaller than one part. An empty object also comes
    // this way, as a PUT of zero bytes.
    if (upload_id_.empty()) {
      S3Request put;
      put.method = "PUT";
      put.key = key_;
      put.body = part_.data();
      put.body_size = part_.size();
      int32_t result = connection_.Send(put).Code();
      if (result == 0) finished_ = true;
      return result;
    }
    // The last part may be short. It is empty when the data ended exactly on a part boundary, and
    // then there is nothing left to send.
    if (!part_.empty()) {
      if (int32_t result = SendPart(); result != 0) return result;
    }
    std::string document = "<CompleteMultipartUpload>";
    // Part numbers count from 1, and etags_[i] belongs to part i + 1, the same numbering that
    // SendPart used.
    for (size_t i = 0; i < etags_.size(); ++i) {
      document += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" +
                  etags_[i] + "</ETag></Part>";
    }
    document += "</CompleteMultipartUpload>";
    S3Request complete;
    complete.method = "POST";
    complete.key = key_;
    complete.query = {{"uploadId", upload_id_}};
    complete.headers = {{"Content-Type", "application/xml"}};
    complete.body = reinterpret_cast<const uint8_t*>(document.data());
    complete.body_size = document.size();
    int32_t result = connection_.Send(complete).Code();
    if (result == 0) finished_ = true;
    return result;
  }

 private:
  // Sends part_ as the next part and empties it. On failure part_ and etags_ stay as they were, so
  // the part number is not used up.
  int32_t SendPart() {
    if (upload_id_.empty()) {
      S3Request start;
      start.method = "POST";
      start.key = key_;
      start.query = {{"uploads", ""}};
      S3Response response = connection_.Send(start);
      if (int32_t result = response.Code(); result != 0) return result;
      upload_id_ = XmlElement(response.text, "UploadId");
      // A successful answer without an id is treated as a device error, since no part could be
      // addressed without it.
      if (upload_id_.empty()) return Code(ERROR_IO_DEVICE);
    }
    S3Request part;
    part.method = "PUT";
    part.key = key_;
    // With two ETags recorded, the next part is number 3.
    part.query = {{"partNumber", std::to_string(etags_.size() + 1)}, {"uploadId", upload_id_}};
    part.body = part_.data();
    part.body_size = part_.size();
    S3Response response = connection_.Send(part);
    if (int32_t result = response.Code(); result != 0) return result;
    auto etag = response.headers.find("etag");
    // Finish must quote the ETag of each part, so a part without one cannot be completed.
    if (etag == response.headers.end()) return Code(ERROR_IO_DEVICE);
    etags_.push_back(etag->second);
    part_.clear();
    return 0;
  }

  S3Connection& connection_;
  std::string key_;
  std::vector<uint8_t> part_;
  std::string upload_id_;
  std::vector<std::string> etags_;
  bool finished_ = false;
};

}  // namespace

int32_t S3Bucket::Head(const std::string& key, uint64_t* size) {
  S3Request head;
  head.method = "HEAD";
  head.key = key;
  S3Response response = connection_.Send(head);
  if (response.transport_error == 0 && (response.status == 403 || response.status == 404)) {
    // A HEAD answer has no body to say why; a one-byte GET's error document
    // tells wrong credentials from a refusal, and a missing bucket from a
    // missing object, before anything is uploaded.
    S3Request probe;
    probe.key = key;
    probe.headers = {{"Range", "bytes=0-0"}};
    S3Response detail = connection_.Send(probe);
    // If the probe succeeds after all, control falls through and the HEAD's own status decides the
    // result.
    if (detail.Code() != 0) return detail.Code();
  }
  if (int32_t result = response.Code(); result != 0) return result;
  auto length = response.headers.find("content-length");
  *size = length == response.headers.end() ? 0 : std::stoull(length->second);
  return 0;
}

int32_t S3Bucket::ReadRange(const std::string& key, uint64_t offset, size_t length, uint8_t* out,
                            size_t* got) {
  *got = 0;
  // An empty range cannot be written as first and last byte, and offset + length - 1 would wrap at
  // offset 0.
  if (length == 0) return 0;
  S3Request get;
  get.key = key;
  // Both ends are inclusive: offset 10 and length 5 ask for "bytes=10-14".
  get.headers = {{"Range", "bytes=" + std::to_string(offset) + "-" +
                               std::to_string(offset + length - 1)}};
  get.into = out;
  get.into_capacity = length;
  S3Response response = connection_.Send(get);
  if (int32_t result = response.Code(); result != 0) return result;
  // A server that ignores the range sends the whole object, which only
  // serves a read from its start.
  if (response.status != 206 && offset != 0) return Code(ERROR_IO_DEVICE);
  *got = response.into_size;
  return 0;
}

int32_t S3Bucket::StartUpload(const std::string& key, std::unique_ptr<Upload>* upload) {
  *upload = std::make_unique<S3Upload>(connection_, key);
  return 0;
}

// The source is deleted only after the copy succeeded, so a failure leaves the object under at
// least one of the names.
int32_t S3Bucket::Rename(const std::string& from, const std::string& to) {
  S3Request copy;
  copy.method = "PUT";
  copy.key = to;
  std::string source = "/" + connection_.bucket() + "/";
  static const char kDigits[] = "0123456789ABCDEF";
  // The source travels in a header, which SendOnce does not encode, so it is encoded here with
  // slashes kept: "a b" becomes "a%20b".
  for (unsigned char c : from) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      source.push_back(static_cast<char>(c));
    } else {
      source += {'%', kDigits[c >> 4], kDigits[c & 15]};
    }
  }
  copy.headers = {{"x-amz-copy-source", source}};
  if (int32_t result = connection_.Send(copy).Code(); result != 0) return result;
  return Remove(from);
}

int32_t S3Bucket::Remove(const std::string& key) {
  S3Request remove;
  remove.method = "DELETE";
  remove.key = key;
  int32_t result = connection_.Send(remove).Code();
  // Removing a missing object succeeds, as in FolderBucket. A missing bucket has a different code
  // and still fails.
  return result == Code(ERROR_FILE_NOT_FOUND) ? 0 : result;
}

int32_t S3Bucket::List(std::vector<StoredObject>* objects) {
  objects->clear();
  std::string token;
  // One request per page. The token from each answer asks for the next page, and the first request
  // goes without one.
  for (;;) {
    S3Request list;
    list.query = {{"list-type", "2"}};
    if (!prefix_.empty()) list.query.emplace_back("prefix", prefix_);
    if (!token.empty()) list.query.emplace_back("continuation-token", token);
    S3Response response = connection_.Send(list);
    if (int32_t result = response.Code(); result != 0) return result;
    size_t at = 0;
    for (;;) {
      // XmlElement moves `at` past each entry it finds and sets it to npos when none is left,
      // which ends the page.
      std::string contents = XmlElement(response.text, "Contents", &at);
      if (at == std::string::npos) break;
      std::string key = XmlElement(contents, "Key");
      std::string size = XmlElement(contents, "Size");
      objects->push_back({key.substr(std::min(prefix_.size(), key.size())),
                          size.empty() ? 0 : std::stoull(size)});
    }
    token = XmlElement(response.text, "NextContinuationToken");
    // Both conditions are needed to go on: without a token the next request would fetch the first
    // page again, without end.
    if (XmlElement(response.text, "IsTruncated") != "true" || token.empty()) break;
  }
  return 0;
}

// Sends no request, so wrong settings first show when the bucket is used.
int32_t OpenS3Bucket(const CloudSettings& settings, std::unique_ptr<Bucket>* bucket) {
  *bucket = std::make_unique<S3Bucket>(settings);
  return 0;
}

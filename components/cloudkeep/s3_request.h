// S3Connection: signed S3 requests (signature version 4, header form, with an
// unsigned payload) over one reused libcurl handle, so consecutive requests
// of an object share a connection. Addresses are path-style
// (<endpoint>/<bucket>/<key>), so any S3-compatible server on any host:port
// works. Over TLS the server's certificate and host name are always checked,
// against the system's authorities or the settings' ca_file.
//
// Requests that fail on the way (a dropped connection, 500, 503) are tried
// again, up to kAttempts times; the caller gets the last outcome.
#ifndef KESTRUN_COMPONENTS_CLOUDKEEP_S3_REQUEST_H_
#define KESTRUN_COMPONENTS_CLOUDKEEP_S3_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "components/cloudkeep/cloud_settings.h"

constexpr int kAttempts = 3;

struct S3Request {
  std::string method = "GET";
  std::string key;  // empty: the bucket itself
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the signed ones
  const uint8_t* body = nullptr;
  size_t body_size = 0;
  // A GET's body goes here when set (at most `into_capacity` bytes), else
  // into the response's text.
  uint8_t* into = nullptr;
  size_t into_capacity = 0;
};

struct S3Response {
  int32_t transport_error = 0;  // a Win32 code when no answer came
  long status = 0;              // the HTTP status
  std::string text;             // the body (error documents, listings)
  size_t into_size = 0;         // bytes placed in S3Request::into
  std::map<std::string, std::string> headers;  // lower-case names

  // 0 for a 2xx answer, else the Win32 code of the failure (S3ErrorCode).
  int32_t Code() const;
};

// The Win32 code of an S3 error answer: NoSuchKey ERROR_FILE_NOT_FOUND,
// NoSuchBucket ERROR_PATH_NOT_FOUND, InvalidAccessKeyId and
// SignatureDoesNotMatch ERROR_LOGON_FAILURE, AccessDenied ERROR_ACCESS_DENIED,
// EntityTooLarge ERROR_FILE_TOO_LARGE, InvalidRange ERROR_HANDLE_EOF; by
// status otherwise (404 ERROR_FILE_NOT_FOUND, 403 ERROR_ACCESS_DENIED, 5xx
// ERROR_NETNAME_DELETED, other ERROR_IO_DEVICE).
int32_t S3ErrorCode(long status, const std::string& error_code);

// The text of the first <tag>…</tag> in `xml`, entities decoded; `from` is
// where to start and receives where the element ended.
std::string XmlElement(const std::string& xml, const std::string& tag, size_t* from = nullptr);

// What a version 4 signature covers. `headers` are the signed headers,
// lower-case names sorted by name, values trimmed; `query` is the
// canonical (encoded, sorted) query text; `path` the encoded path.
struct SigningInput {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload_hash;
  std::string amz_date;  // "20130524T000000Z"
  std::string region;
  std::string secret;
};

// The signature (lower-case hex) of a request.
std::string SignatureV4(const SigningInput& input);

// RFC 3986 percent-encoding as signatures want it; '/' kept when asked.
std::string UriEncode(const std::string& text, bool keep_slash);

class S3Connection {
 public:
  explicit S3Connection(const CloudSettings& settings);
  ~S3Connection();
  S3Connection(const S3Connection&) = delete;
  S3Connection& operator=(const S3Connection&) = delete;

  // Sends the request (with retries) and gives the answer.
  S3Response Send(const S3Request& request);

  const std::string& bucket() const { return bucket_; }

 private:
  S3Response SendOnce(const S3Request& request);

  void* curl_;
  std::string endpoint_;
  std::string bucket_;
  std::string region_;
  std::string access_key_;
  std::string secret_;
  std::string ca_file_;
  bool tls_;
};

#endif  // KESTRUN_COMPONENTS_CLOUDKEEP_S3_REQUEST_H_

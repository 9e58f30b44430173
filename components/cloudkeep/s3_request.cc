/*
 * Signs and sends S3 requests over one libcurl handle and reduces each outcome to a Win32 code.
 * Send repeats SendOnce while the failure looks temporary; SendOnce encodes and sorts the query,
 * signs it with SignatureV4, and lets libcurl call OnSend, OnHeader and OnBody, which share a
 * Transfer. The answer gathers in an S3Response, whose Code combines transport error, status and
 * error document. The handle is shared state that is reset for each attempt, so a connection can
 * serve only one request at a time.
 */
#include "components/cloudkeep/s3_request.h"

#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/win_error.h"

namespace {

constexpr char kDefaultRegion[] = "us-east-1";
// Stands where the hash of the body would go, so a part need not be hashed before it is sent. The
// header and the signed text must both carry this same string.
constexpr char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";
constexpr long kConnectTimeoutSeconds = 15;
// A transfer that moves less than one byte a second for this long has stalled.
constexpr long kStallSeconds = 60;
// Multiplied by the attempt number: 200 ms after the first failure, 400 ms after the second.
constexpr std::chrono::milliseconds kRetryPause{200};

constexpr int32_t Code(DWORD error) { return static_cast<int32_t>(error); }

// The global setup must happen once, before any handle is made; call_once also holds back other
// threads until it is done.
void InitialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lower-case digits, because the signature is compared as text: the byte 0xAF gives "af".
// UriEncode needs upper case and so has its own table.
std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

std::string Sha256Hex(const std::string& text) {
  uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(text.data()),
                                     text.size());
  return Hex(digest, sizeof digest);
}

// Returns the 32 raw bytes, not hex, because each result serves as the key of the next step in
// SignatureV4.
std::string Hmac(const std::string& key, const std::string& text) {
  CryptoPP::HMAC<CryptoPP::SHA256> mac(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  std::string out(CryptoPP::HMAC<CryptoPP::SHA256>::DIGESTSIZE, '\0');
  mac.CalculateDigest(reinterpret_cast<uint8_t*>(out.data()),
                      reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return out;
}

}  // namespace

// Works byte by byte, so a UTF-8 character becomes several escapes. Paths keep their slashes; in
// query names and values a slash must become "%2F". The signature covers the encoded text, so it
// has to be exactly what goes into the URL.
std::string UriEncode(const std::string& text, bool keep_slash) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

// The server rebuilds the same text from the request it receives, so every byte and line break
// here matters. Path and query must arrive already encoded, the query sorted by name, and the
// headers with lower-case names in sorted order, since nothing is rearranged here.
std::string SignatureV4(const SigningInput& input) {
  std::string canonical = input.method + "\n" + input.path + "\n" + input.query + "\n";
  std::string signed_headers;
  for (const auto& [name, value] : input.headers) {
    canonical += name + ":" + value + "\n";
    signed_headers += (signed_headers.empty() ? "" : ";") + name;
  }
  // Each header line already ends in a line break; the extra one makes the blank line that closes
  // the header block.
  canonical += "\n" + signed_headers + "\n" + input.payload_hash;
  // The day is the first 8 characters of the timestamp, so the scope and the key cannot disagree
  // with the time that is signed.
  const std::string date = input.amz_date.substr(0, 8);
  const std::string scope = date + "/" + input.region + "/s3/aws4_request";
  const std::string to_sign =
      "AWS4-HMAC-SHA256\n" + input.amz_date + "\n" + scope + "\n" + Sha256Hex(canonical);
  // The secret is narrowed step by step to the day, region and service, so the resulting key fits
  // only this scope.
  const std::string key =
      Hmac(Hmac(Hmac(Hmac("AWS4" + input.secret, date), input.region), "s3"), "aws4_request");
  const std::string mac = Hmac(key, to_sign);
  return Hex(reinterpret_cast<const uint8_t*>(mac.data()), mac.size());
}

namespace {

// Groups libcurl's failures by what a user could act on: server not reachable, certificate or TLS
// trouble, memory. The rest, timeouts included, counts as a dropped connection.
int32_t CurlErrorCode(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
      return Code(ERROR_BAD_NETPATH);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
      return Code(ERROR_ACCESS_DENIED);
    case CURLE_OUT_OF_MEMORY:
      return Code(ERROR_NOT_ENOUGH_MEMORY);
    default:
      return Code(ERROR_NETNAME_DELETED);
  }
}

// Decides whether Send tries again. Refusals such as 403 or 404 are final, because repeating the
// same request would bring the same answer.
bool Transient(const S3Response& response) {
  if (response.transport_error != 0) return true;
  return response.status == 500 || response.status == 503;
}

// What the three callbacks share for one attempt. `sent` starts at 0 each time, so a retry sends
// the body again from its first byte.
struct Transfer {
  const S3Request* request;
  S3Response* response;
  size_t sent = 0;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const S3Request& request = *transfer->request;
  S3Response& response = *transfer->response;
  // The status is known by now because libcurl delivers the header lines before the body. An error
  // document therefore goes to `text`, where Code can read it, and not into the caller's buffer.
  const bool success = response.status / 100 == 2;
  if (request.into != nullptr && success) {
    // Returning fewer bytes than were delivered makes libcurl abort the transfer with an error.
    if (response.into_size + length > request.into_capacity) return 0;  // more than asked for
    std::memcpy(request.into + response.into_size, data, length);
    response.into_size += length;
  } else {
    response.text.append(data, length);
  }
  return length;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string line(data, length);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new answer (after a 100 Continue, say) starts afresh.
    transfer->response->headers.clear();
    size_t space = line.find(' ');
    // "HTTP/1.1 206 Partial Content" gives 206: atol reads from after the first space and stops at
    // the next.
    if (space != std::string::npos) transfer->response->status = std::atol(line.c_str() + space + 1);
    return length;
  }
  size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is passed over.
  if (colon == std::string::npos) return length;
  std::string name = line.substr(0, colon);
  // Header names are case-insensitive and servers differ in how they write them; callers look them
  // up in lower case, as in "etag" and "content-length".
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.pop_back();
  transfer->response->headers[name] = value;
  return length;
}

// Copies the next stretch of the body, at most what libcurl's buffer holds. Once all is sent it
// returns 0, which tells libcurl that the body has ended.
size_t OnSend(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t left = transfer->request->body_size - transfer->sent;
  const size_t take = std::min(left, size * count);
  std::memcpy(buffer, transfer->request->body + transfer->sent, take);
  transfer->sent += take;
  return take;
}

}  // namespace

// The code from the error document comes first because it is more exact than the status: a 404 can
// mean a missing object or a missing bucket. The status decides only when the code is absent or
// not listed here, as with a HEAD answer, which has no body.
int32_t S3ErrorCode(long status, const std::string& error_code) {
  if (error_code == "NoSuchKey") return Code(ERROR_FILE_NOT_FOUND);
  if (error_code == "NoSuchBucket") return Code(ERROR_PATH_NOT_FOUND);
  if (error_code == "InvalidAccessKeyId" || error_code == "SignatureDoesNotMatch")
    return Code(ERROR_LOGON_FAILURE);
  if (error_code == "AccessDenied") return Code(ERROR_ACCESS_DENIED);
  if (error_code == "EntityTooLarge") return Code(ERROR_FILE_TOO_LARGE);
  if (error_code == "InvalidRange") return Code(ERROR_HANDLE_EOF);
  if (status == 404) return Code(ERROR_FILE_NOT_FOUND);
  if (status == 403) return Code(ERROR_ACCESS_DENIED);
  if (status >= 500) return Code(ERROR_NETNAME_DELETED);
  return Code(ERROR_IO_DEVICE);
}

// A transport error outranks the status, since a transfer can break off after a good status line
// has arrived.
int32_t S3Response::Code() const {
  if (transport_error != 0) return transport_error;
  if (status / 100 == 2) {
    // A completed multipart upload can still carry an error document.
    if (text.find("<Error>") != std::string::npos)
      return S3ErrorCode(500, XmlElement(text, "Code"));
    return 0;
  }
  return S3ErrorCode(status, XmlElement(text, "Code"));
}

// Finds the first <tag> without attributes at or after *from and returns its content. *from is
// moved to the end of that content, so repeated calls walk through equal elements, and becomes
// npos when none is left. A missing and an empty element both return an empty string; only *from
// tells them apart.
std::string XmlElement(const std::string& xml, const std::string& tag, size_t* from) {
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  size_t start = xml.find(open, from != nullptr ? *from : 0);
  if (start == std::string::npos) {
    if (from != nullptr) *from = std::string::npos;
    return std::string();
  }
  start += open.size();
  size_t end = xml.find(close, start);
  // Without a closing tag, the rest of the text is taken as the content.
  if (end == std::string::npos) end = xml.size();
  if (from != nullptr) *from = end;
  std::string raw = xml.substr(start, end - start);
  std::string text;
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  // One pass, so replaced text is not read again: "&amp;lt;" becomes "&lt;" and not "<". An
  // ampersand that starts none of the listed entities is copied as it is.
  for (size_t i = 0; i < raw.size();) {
    bool replaced = false;
    if (raw[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (raw.compare(i, std::strlen(entity), entity) == 0) {
          text.push_back(c);
          i += std::strlen(entity);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) text.push_back(raw[i++]);
  }
  return text;
}

S3Connection::S3Connection(const CloudSettings& settings)
    : endpoint_(settings.endpoint),
      bucket_(settings.bucket),
      region_(settings.region.empty() ? kDefaultRegion : settings.region),
      access_key_(settings.access_key_id),
      secret_(settings.secret_key),
      ca_file_(settings.ca_file),
      tls_(settings.tls) {
  InitialiseCurl();
  // May return null; SendOnce checks for that and reports it as lack of memory, since a
  // constructor has no code to return.
  curl_ = curl_easy_init();
}

S3Connection::~S3Connection() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
  std::fill(secret_.begin(), secret_.end(), '\0');
}

// Each attempt is a full SendOnce with a new response, timestamp and signature, so nothing of a
// failed answer remains. The caller's body and `into` buffer must stay valid until this returns; a
// retry fills `into` again from its start.
S3Response S3Connection::Send(const S3Request& request) {
  S3Response response;
  for (int attempt = 1;; ++attempt) {
    response = SendOnce(request);
    if (attempt >= kAttempts || !Transient(response)) break;
    std::this_thread::sleep_for(kRetryPause * attempt);
  }
  return response;
}

S3Response S3Connection::SendOnce(const S3Request& request) {
  S3Response response;
  CURL* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr) {
    response.transport_error = Code(ERROR_NOT_ENOUGH_MEMORY);
    return response;
  }
  // Clears the options of the previous request but keeps open connections, so consecutive requests
  // can reuse them.
  curl_easy_reset(curl);

  // What is signed: method, path, sorted query, host and the two x-amz headers.
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  // The signed time must be UTC, as the closing Z says.
  gmtime_r(&now, &utc);
  // Sixteen characters, 8 for the day, T, 6 for the time and Z, plus the terminating zero.
  char amz_date[17];
  std::strftime(amz_date, sizeof amz_date, "%Y%m%dT%H%M%SZ", &utc);
  const std::string date(amz_date, 8);

  // Without a key the path names the bucket itself, which is what a listing asks for.
  const std::string path =
      "/" + UriEncode(bucket_, false) + (request.key.empty() ? "" : "/" + UriEncode(request.key, true));
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [name, value] : request.query)
    query.emplace_back(UriEncode(name, false), UriEncode(value, false));
  // Sorted after encoding, because the signature is defined over the encoded names: uploadId and
  // partNumber go out as "partNumber=2&uploadId=7". A name without a value keeps its equals sign,
  // as in "uploads=".
  std::sort(query.begin(), query.end());
  std::string query_text;
  for (const auto& [name, value] : query)
    query_text += (query_text.empty() ? "" : "&") + name + "=" + value;

  // The three headers are listed in sorted order and must match both the SignedHeaders text below
  // and the header lines that are sent.
  SigningInput signing{request.method,
                       path,
                       query_text,
                       {{"host", endpoint_},
                        {"x-amz-content-sha256", kUnsignedPayload},
                        {"x-amz-date", amz_date}},
                       kUnsignedPayload,
                       amz_date,
                       region_,
                       secret_};
  const std::string authorization =
      "Authorization: AWS4-HMAC-SHA256 Credential=" + access_key_ + "/" + date + "/" + region_ +
      "/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=" +
      SignatureV4(signing);
  std::fill(signing.secret.begin(), signing.secret.end(), '\0');

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, authorization.c_str());
  headers = curl_slist_append(headers, (std::string("x-amz-content-sha256: ") + kUnsignedPayload).c_str());
  headers = curl_slist_append(headers, (std::string("x-amz-date: ") + amz_date).c_str());
  // The signed host, exactly as signed (libcurl would drop a default port).
  headers = curl_slist_append(headers, ("Host: " + endpoint_).c_str());
  // An empty Expect removes the header, so libcurl does not wait for a 100 Continue before it
  // sends a body.
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());

  // Built from the same path and query text that were signed; any difference would make the server
  // reject the signature.
  const std::string url = std::string(tls_ ? "https://" : "http://") + endpoint_ + path +
                          (query_text.empty() ? "" : "?" + query_text);
  Transfer transfer{&request, &response};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps libcurl from using signals for its timeouts, which would disturb other threads of the
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
  // A limit on stalling rather than on total time, so a large part on a slow line is not cut off
  // while bytes still move.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (request.method == "HEAD") {
    // Tells libcurl to expect no body; with only the method name changed it would wait for the
    // bytes that Content-Length announces.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &OnSend);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    // With the size known, libcurl sends a Content-Length instead of a chunked body.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_size));
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy this data, so it must live until the transfer ends. A null body is
    // passed as "", because a null pointer would make libcurl ask a read callback for the data.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body != nullptr ? reinterpret_cast<const char*>(request.body) : "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  CURLcode result = curl_easy_perform(curl);
  // The handle still points at this list and at `transfer` afterwards; the reset at the start of
  // the next attempt drops both before they could be used.
  curl_slist_free_all(headers);
  if (result != CURLE_OK) response.transport_error = CurlErrorCode(result);
  return response;
}

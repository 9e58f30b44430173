// S3Server: a real S3 server (s3rver, a Node program) on a free loopback
// port, storing into a temporary folder of its own, with one bucket; it is
// stopped and its folder removed when the object goes away. The program is
// found through $KESTRUN_S3RVER, else the path CMake was given
// (KESTRUN_S3RVER); without it, or when it does not start, ok() is false and
// why() says why, so a test can skip.
//
// S3Client runs s3cmd, an independent client, against such a server: tests
// use it to put and fetch objects without going through the code under test.
#ifndef KESTRUN_TESTS_SUPPORT_S3_SERVER_H_
#define KESTRUN_TESTS_SUPPORT_S3_SERVER_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace kestrun_test {

class S3Server {
 public:
  // s3rver's built-in account.
  static constexpr char kAccessKey[] = "S3RVER";
  static constexpr char kSecretKey[] = "S3RVER";

  // With `tls`, the server speaks https with a self-signed certificate for
  // 127.0.0.1 made for it (certificate() names the file).
  explicit S3Server(std::string bucket = "kestrun-test", bool tls = false);
  ~S3Server();
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  bool ok() const { return pid_ > 0 && port_ != 0; }
  const std::string& why() const { return why_; }
  // "127.0.0.1:<port>".
  std::string endpoint() const;
  const std::string& bucket() const { return bucket_; }
  // The server's certificate (PEM), with tls.
  std::string certificate() const { return data_ / "cert.pem"; }
  // The server's process (its processor time tells a benchmark where the
  // time goes).
  pid_t pid() const { return pid_; }
  // Stops the server now (a server that goes away during a job).
  void Stop();
  // The names of the objects the server holds in its bucket, read from its
  // own storage folder (so also after Stop).
  std::vector<std::string> StoredObjects() const;

 private:
  TempFolder data_{"kestrun-s3"};
  std::string bucket_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

class S3Client {
 public:
  explicit S3Client(const S3Server& server) : server_(server) {}

  // Whether s3cmd is installed.
  static bool Available();
  // The object names of the bucket (with any prefix), or nullopt on failure.
  std::optional<std::vector<std::string>> List() const;
  // The object's bytes, or nullopt when it cannot be had.
  std::optional<std::string> Get(const std::string& key) const;
  // Stores `bytes` as `key`.
  bool Put(const std::string& key, const std::string& bytes) const;

 private:
  // Runs s3cmd with `args`; its standard output, or nullopt when it fails.
  std::optional<std::string> Run(const std::vector<std::string>& args) const;

  const S3Server& server_;
};

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_S3_SERVER_H_

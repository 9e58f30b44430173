// Where online storage lives and how it is reached: the settings file's
// section [CLOUD] ("IOrvane.ini" in the host folder), the environment, and
// the sealed secret key. See doc/online-storage.md.
//
// Keys of [CLOUD]:
//   endpoint       host:port of an S3 server; empty: the local folder bucket
//   bucket         the bucket's name (S3 only)
//   region         recorded for the operator; requests are signed without it
//   prefix         put before every object name ("pc1/" keeps one machine's
//                  objects apart); no "..", no leading "/"
//   access_key_id  the access key; AWS_ACCESS_KEY_ID overrides it
//   tls            1: https, 0 (default): http
//   ca_file        certificates (PEM) to trust for https besides the
//                  system's (a private server's own authority)
//   folder         the local bucket's folder (default "Cloud" in the host
//                  folder; a relative folder is taken from the host folder)
//   secret_file    the sealed secret key (default "cloud-secret.sealed" in
//                  the host folder)
// The secret key comes from AWS_SECRET_ACCESS_KEY when that is set, else
// from the sealed file; it is never read from the settings file.
#ifndef KESTRUN_COMPONENTS_CLOUDKEEP_CLOUD_SETTINGS_H_
#define KESTRUN_COMPONENTS_CLOUDKEEP_CLOUD_SETTINGS_H_

#include <cstdint>
#include <string>

struct CloudSettings {
  std::string endpoint;  // empty: the local folder bucket
  std::string bucket;
  std::string region;
  std::string prefix;
  std::string access_key_id;
  std::string secret_key;  // never logged, shown or written in the clear
  bool tls = false;
  std::string ca_file;      // Linux path; empty: the system's authorities
  std::string folder;       // Linux path of the local bucket
  std::string secret_file;  // Linux path of the sealed secret

  bool UsesFolder() const { return endpoint.empty(); }
};

// Reads the settings as they are now (the settings file is read at every
// call, so a changed file takes effect at the next object). 0, or a Win32
// code: ERROR_INVALID_PARAMETER for a bad prefix or an endpoint without a
// bucket; ERROR_INVALID_DATA for a sealed secret that cannot be unsealed.
// A missing secret file leaves the secret empty (the server then refuses).
int32_t LoadCloudSettings(CloudSettings* settings);

// Seals `secret` with the account's data protection and writes it to
// `path` (mode 0600, replacing atomically). 0 or a Win32 code.
int32_t StoreSealedSecret(const std::string& path, const std::string& secret);

// Whether `prefix` may be put before object names.
bool IsValidPrefix(const std::string& prefix);

// Whether `name` may be an object name: not empty, no "/", "\" or NUL, not
// "." or "..", at most 1024 bytes.
bool IsValidObjectName(const std::string& name);

#endif  // KESTRUN_COMPONENTS_CLOUDKEEP_CLOUD_SETTINGS_H_

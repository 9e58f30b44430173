/*
 * Builds the online-storage settings from an ini file in the host folder, with the access key and
 * secret open to override by environment variables, and reads or writes the secret in sealed form.
 * LoadCloudSettings fills the fields first, then validates the prefix, and looks for credentials
 * just when a bucket is used instead of a folder. Errors come back as Win32 codes, with 0 for
 * success. The two name checks are plain string tests that touch no files.
 */
#include "components/cloudkeep/cloud_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/settings_file.h"
#include "base/text.h"
#include "platform/data_protection.h"
#include "platform/module.h"
#include "platform/win_error.h"

namespace {

constexpr char kSettingsFileName[] = "IOrvane.ini";
constexpr char16_t kSection[] = u"CLOUD";
constexpr char kDefaultFolder[] = "Cloud";
constexpr char kDefaultSecretFile[] = "cloud-secret.sealed";
// A sealed secret larger than this is not a secret key.
constexpr off_t kLargestSealedSecret = 64 * 1024;

// A missing file, a missing key and an empty value all come back as "", so callers apply their
// defaults to any of them.
std::string Setting(const std::optional<SettingsFile>& file, std::u16string_view key) {
  if (!file) return std::string();
  std::optional<std::u16string> value = file->Get(kSection, key);
  return value ? Utf16ToUtf8(*value) : std::string();
}

std::string FromHostFolder(const std::string& host, const std::string& path) {
  // With the host folder /opt/k, "Cloud" becomes "/opt/k/Cloud", while "/srv/c" stays as it is.
  if (!path.empty() && path.front() == '/') return path;
  return host + "/" + path;
}

// Must be called right after the failing call, before another one can change errno.
int32_t ErrnoCode() { return static_cast<int32_t>(Win32ErrorFromErrno(errno)); }

// The unsealed secret of `path`; a missing file leaves `secret` empty.
int32_t ReadSealedSecret(const std::string& path, std::string* secret) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : ErrnoCode();
  struct stat st;
  std::vector<uint8_t> sealed;
  int32_t result = 0;
  // The size is checked before the buffer is allocated, so an oversized file is refused without
  // being read. Results are collected rather than returned here, so that the descriptor is closed
  // on each path.
  if (fstat(fd, &st) != 0) {
    result = ErrnoCode();
  } else if (st.st_size > kLargestSealedSecret) {
    result = static_cast<int32_t>(ERROR_INVALID_DATA);
  } else {
    sealed.resize(static_cast<size_t>(st.st_size));
    if (read(fd, sealed.data(), sealed.size()) != static_cast<ssize_t>(sealed.size()))
      result = static_cast<int32_t>(ERROR_INVALID_DATA);
  }
  close(fd);
  if (result != 0) return result;
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), sealed.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
    return static_cast<int32_t>(GetLastError());
  secret->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The secret was copied out above, so the plain bytes can be zeroed now; it must happen before
  // LocalFree gives the buffer back.
  for (DWORD i = 0; i < out.cbData; ++i) out.pbData[i] = 0;
  LocalFree(out.pbData);
  return 0;
}

}  // namespace

bool IsValidPrefix(const std::string& prefix) {
  if (prefix.empty()) return true;
  if (prefix.front() == '/' || prefix.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // The <= allows one more pass after a trailing slash: for "a/" the last part is empty with end
  // == size, which is accepted. In "a//b" the empty part ends at 2, short of size 4, and is
  // refused.
  while (start <= prefix.size()) {
    size_t end = prefix.find('/', start);
    if (end == std::string::npos) end = prefix.size();
    std::string part = prefix.substr(start, end - start);
    if (part == "." || part == "..") return false;
    if (part.empty() && end != prefix.size()) return false;  // "a//b"
    start = end + 1;
  }
  return true;
}

bool IsValidObjectName(const std::string& name) {
  // The explicit length 3 keeps the NUL in the set of refused characters; without it the string
  // would end before the NUL. The limit of 1024 counts bytes.
  return !name.empty() && name.size() <= 1024 && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// On an error code the settings may already be partly filled, since the fields are set before the
// checks.
int32_t LoadCloudSettings(CloudSettings* settings) {
  const std::string host = HostFolderLinux();
  const std::optional<SettingsFile> file = SettingsFile::Load(host + "/" + kSettingsFileName);
  *settings = CloudSettings{};
  settings->endpoint = Setting(file, u"endpoint");
  settings->bucket = Setting(file, u"bucket");
  settings->region = Setting(file, u"region");
  settings->prefix = Setting(file, u"prefix");
  settings->access_key_id = Setting(file, u"access_key_id");
  // Any value other than exactly "1", including "true" or a missing key, leaves TLS off.
  settings->tls = Setting(file, u"tls") == "1";
  if (std::string ca = Setting(file, u"ca_file"); !ca.empty()) settings->ca_file = FromHostFolder(host, ca);
  std::string folder = Setting(file, u"folder");
  settings->folder = FromHostFolder(host, folder.empty() ? kDefaultFolder : folder);
  std::string secret_file = Setting(file, u"secret_file");
  settings->secret_file =
      FromHostFolder(host, secret_file.empty() ? kDefaultSecretFile : secret_file);

  // Checked before the folder return, so the rule covers both kinds of store.
  if (!IsValidPrefix(settings->prefix)) return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
  if (settings->UsesFolder()) return 0;
  if (settings->bucket.empty()) return static_cast<int32_t>(ERROR_INVALID_PARAMETER);

  // An environment variable that is set but empty counts as unset and leaves the ini value in
  // place.
  if (const char* key = std::getenv("AWS_ACCESS_KEY_ID"); key != nullptr && *key != 0)
    settings->access_key_id = key;
  if (const char* secret = std::getenv("AWS_SECRET_ACCESS_KEY"); secret != nullptr && *secret != 0) {
    settings->secret_key = secret;
    // With the secret from the environment the sealed file is not opened, so a damaged one does no
    // harm.
    return 0;
  }
  // A missing sealed file still gives 0, with secret_key left empty.
  return ReadSealedSecret(settings->secret_file, &settings->secret_key);
}

// Writes the sealed bytes to a neighbour file and renames it over `path`. The rename swaps the
// name in one step, so readers do not open the file while it is being written; being in the same
// folder keeps both names on one file system, which rename needs.
int32_t StoreSealedSecret(const std::string& path, const std::string& secret) {
  std::vector<uint8_t> plain(secret.begin(), secret.end());
  DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.data()};
  DATA_BLOB out{};
  BOOL sealed = CryptProtectData(&in, u"cloud secret", nullptr, nullptr, nullptr, 0, &out);
  // Done before the result is checked, so the plain copy is zeroed whether or not sealing worked.
  for (uint8_t& byte : plain) byte = 0;
  if (!sealed) return static_cast<int32_t>(GetLastError());

  const std::string temporary = path + ".new";
  int32_t result = 0;
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    result = ErrnoCode();
  } else {
    if (write(fd, out.pbData, out.cbData) != static_cast<ssize_t>(out.cbData) || fsync(fd) != 0)
      result = ErrnoCode();
    close(fd);
    if (result == 0 && rename(temporary.c_str(), path.c_str()) != 0) result = ErrnoCode();
    // Also runs after a failed rename, so the temporary file does not stay behind.
    if (result != 0) unlink(temporary.c_str());
  }
  LocalFree(out.pbData);
  return result;
}
